// Reads what a QuickTime movie recording holds: the first video track's
// sample table (where each picture is and how big), its timing and its
// sample description. Every size and count is checked against the file, so
// a damaged or hostile file yields an error, never a huge allocation.
#pragma once

#include "byte_source.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::front {

struct MovieSample {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

struct MovieInfo {
    std::uint32_t movie_time_scale = 0;
    std::uint64_t movie_duration = 0;
    std::uint32_t media_time_scale = 0;
    std::uint64_t media_duration = 0;
    double track_width = 0;  // from the track header, 16.16 fixed point
    double track_height = 0;
    std::string codec;        // sample description's data format, e.g. "jpeg"
    std::string compressor;   // the description's compressor name
    std::uint16_t width = 0;  // from the sample description
    std::uint16_t height = 0;
    std::uint16_t depth = 0;
    std::uint64_t mdat_offset = 0;  // of the media data atom's header
    std::uint64_t mdat_size = 0;
    std::vector<MovieSample> samples;
    // True when the file had no movie atom (a recording that never
    // finished) and the samples were found by walking its JPEG pictures.
    bool recovered = false;
};

class MovieError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws MovieError with a one-line reason.
MovieInfo read_movie(ByteSource& src);

// Like read_movie, but a recording that never got its movie atom (the
// process was killed, the disk filled) still yields the whole JPEG pictures
// that lie back to back after its 8-byte media header; a picture cut off at
// the end is left out.
MovieInfo read_movie_or_recover(ByteSource& src);

}  // namespace tarn::front
