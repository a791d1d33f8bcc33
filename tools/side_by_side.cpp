/*
 * Builds one 32-bit picture from two surfaces by having each converted to XRGB pixels and copying
 * those into a buffer that the returned view refers to.
 */
#include "side_by_side.h"

#include <algorithm>

namespace tarn::front {

SurfaceView SideBySide::combine(const SurfaceView& left, const SurfaceView& right, int gap) {
    const int w = left.width + gap + right.width;
    const int h = std::max(left.height, right.height);
    // The fill shows in the gap and below the shorter surface. Neither input may be a view this
    // object returned earlier, as its pixels are overwritten here.
    pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0x20);
    auto place = [&](const SurfaceView& s, int x0) {
        std::vector<std::uint32_t> px = surface_to_xrgb(s);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                std::uint32_t v =
                    px[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                       static_cast<std::size_t>(x)];
                std::uint8_t* d =
                    pixels_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(x0 + x)) *
                                         4;
                d[0] = static_cast<std::uint8_t>(v);
                d[1] = static_cast<std::uint8_t>(v >> 8);
                d[2] = static_cast<std::uint8_t>(v >> 16);
                d[3] = 0;
            }
        }
    };
    // With widths 352 and 320 and a gap of 4, the right picture starts at x 356 in a 676-wide row.
    place(left, 0);
    place(right, left.width + gap);
    return SurfaceView{pixels_.data(), w, h, w * 4, 32};
}

}  // namespace tarn::front
