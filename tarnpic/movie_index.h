#pragma once

#include <cstdint>
#include <vector>

namespace tarnpic {

// Random access to a movie file, whatever holds it.
class MovieInput {
  public:
    virtual ~MovieInput() = default;
    virtual bool seek_to(std::int64_t position) = 0;
    // Reads up to count bytes; returns how many arrived (0 at the end or on an error).
    virtual std::int64_t read(std::uint8_t* destination, std::int64_t count) = 0;
    // The file's length in bytes, or -1 when it cannot be told.
    virtual std::int64_t length() = 0;
};

struct MovieSample {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

struct MovieIndex {
    int result = 0;  // TARNPIC_OK or TARNPIC_BAD_MOVIE / TARNPIC_OUT_OF_MEMORY
    std::vector<MovieSample> samples;
};

// The pictures of the movie's video track in presentation order, from the
// sample tables of its movie atom. Tables that point outside the file or do
// not fit their atoms make the whole index fail; nothing is allocated beyond
// what the file really holds.
// A file that starts with 8 zero bytes and has no movie atom (a recording
// that was never finished) is indexed by scanning its pictures instead.
MovieIndex read_movie_index(MovieInput& input);

// One picture's bytes; TARNPIC_OK or TARNPIC_BAD_MOVIE when they cannot all be read.
int read_sample(MovieInput& input, const MovieSample& sample, std::vector<std::uint8_t>& out);

}  // namespace tarnpic
