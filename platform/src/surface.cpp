/*
 * Keeps pictures as packed rows of 16, 24 or 32-bit pixels in one byte buffer and converts between
 * those layouts and COLORREF one pixel at a time. Both pixel accessors check the bounds first and
 * then compute the same byte offset, so Fill can go through SetPixel whatever the layout. The
 * screen depth is kept apart from the surfaces, in an atomic that takes only the three supported
 * depths.
 */
#include "platform/surface.h"

#include <algorithm>
#include <atomic>

namespace tarn::platform {

// Negative sizes become 0 and an unsupported depth becomes 32. The buffer is sized from the three
// members before it, so pixels_ has to stay declared after them.
Surface::Surface(int width, int height, int bits_per_pixel)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bpp_(bits_per_pixel == 16 || bits_per_pixel == 24 ? bits_per_pixel : 32),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
              static_cast<std::size_t>(bpp_ / 8)) {}

COLORREF Surface::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    const std::uint8_t* p =
        pixels_.data() + static_cast<std::size_t>(y) * stride() +
        static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes_per_pixel());
    if (bpp_ == 16) {
        unsigned v = p[0] | (p[1] << 8);
        unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // Expand by replicating the top bits, so white stays white.
        return RGB(static_cast<std::uint8_t>((r << 3) | (r >> 2)),
                   static_cast<std::uint8_t>((g << 2) | (g >> 4)),
                   static_cast<std::uint8_t>((b << 3) | (b >> 2)));
    }
    return RGB(p[2], p[1], p[0]);
}

void Surface::SetPixel(int x, int y, COLORREF c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(y) * stride() +
                      static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes_per_pixel());
    const std::uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    if (bpp_ == 16) {
        // Drops the low 3, 2 and 3 bits: red 200 is stored as 25, and GetPixel gives back (25 <<
        // 3) | (25 >> 2) = 206.
        unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        p[0] = static_cast<std::uint8_t>(v & 0xFF);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        return;
    }
    p[0] = b;
    p[1] = g;
    p[2] = r;
    if (bpp_ == 32)
        p[3] = 0;
}

void Surface::Fill(COLORREF c) {
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x)
            SetPixel(x, y, c);
    }
}

namespace {
std::atomic<int> g_depth{32};
}

int Screen::depth() {
    return g_depth.load();
}

bool Screen::set_depth(int bits) {
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    g_depth = bits;
    return true;
}

}  // namespace tarn::platform
