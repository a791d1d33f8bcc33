// The built-in 8x13 bitmap font. Internal to the platform library.
#pragma once

#include <cstdint>

namespace tarn::platform::detail {
// 13 rows, top first; bit 7 is the leftmost pixel. Unknown bytes give a box.
const std::uint8_t* glyph(unsigned char c);
}  // namespace tarn::platform::detail
