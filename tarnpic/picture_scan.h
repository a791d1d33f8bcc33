#pragma once

#include <cstdint>
#include <vector>

#include "tarnpic/movie_index.h"

namespace tarnpic {

// Finds the complete JPEG pictures stored back to back from `from` to the
// end of the file, by their marker structure: how the pictures of a
// recording that never got its movie atom are found again. Incomplete
// pictures are left out.
bool scan_pictures(MovieInput& input, std::int64_t from, std::int64_t length,
                   std::vector<MovieSample>& samples);

}  // namespace tarnpic
