// Conversion of blue-green-red pictures to the window surface's pixel format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

// Zeroes dst, then converts width x height pixels of src for a screen of
// `depth` bits: 16 gives little-endian 5-6-5 values, 24 copies all of src
// (whatever the picture's size), 32 gives blue, green, red, 0. Other depths
// leave dst zero. Never reads or writes past either buffer.
void ConvertToScreen(const std::uint8_t* src, std::size_t srcSize, int width, int height, int depth,
                     std::uint8_t* dst, std::size_t dstSize);

}  // namespace video
