// Pixel surfaces and the "screen" whose depth the container chooses.
//
// Pixel formats, rows from the top down, rows packed (stride = width * bytes):
//   16 bits: one little-endian 5-6-5 value (red 15..11, green 10..5, blue 4..0)
//   24 bits: blue, green, red
//   32 bits: blue, green, red, 0
#pragma once

#include <cstdint>
#include <vector>

#include "platform/export.h"

namespace tarn::platform {

using COLORREF = std::uint32_t;  // 0x00BBGGRR
constexpr COLORREF RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr std::uint8_t GetRValue(COLORREF c) {
    return static_cast<std::uint8_t>(c & 0xFF);
}
constexpr std::uint8_t GetGValue(COLORREF c) {
    return static_cast<std::uint8_t>((c >> 8) & 0xFF);
}
constexpr std::uint8_t GetBValue(COLORREF c) {
    return static_cast<std::uint8_t>((c >> 16) & 0xFF);
}

struct TARN_PLATFORM_API CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    constexpr CRect() = default;
    constexpr CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsRectEmpty() const { return right <= left || bottom <= top; }
    friend constexpr bool operator==(const CRect&, const CRect&) = default;
};

class TARN_PLATFORM_API Surface {
  public:
    Surface() = default;
    // Depth must be 16, 24 or 32; other values are treated as 32. Negative
    // sizes become 0. Pixels start black.
    Surface(int width, int height, int bits_per_pixel);

    int width() const { return width_; }
    int height() const { return height_; }
    int bits_per_pixel() const { return bpp_; }
    int bytes_per_pixel() const { return bpp_ / 8; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * bytes_per_pixel(); }
    std::uint8_t* data() { return pixels_.data(); }
    const std::uint8_t* data() const { return pixels_.data(); }
    std::size_t size_bytes() const { return pixels_.size(); }

    // Colour of one pixel (expanded to 8 bits a channel); 0 outside.
    COLORREF GetPixel(int x, int y) const;
    // Writes one pixel in this surface's format; ignored outside.
    void SetPixel(int x, int y, COLORREF c);
    void Fill(COLORREF c);

  private:
    int width_ = 0, height_ = 0, bpp_ = 32;
    std::vector<std::uint8_t> pixels_;
};

// The process-wide screen: its depth is what GetDeviceCaps(BITSPIXEL)
// reports on every window. Set by the container (default 32); windows pick
// up a new depth at their next paint or GetDC, with a cleared surface.
class TARN_PLATFORM_API Screen {
  public:
    static int depth();
    // Accepts 16, 24 or 32; returns false (and keeps the depth) otherwise.
    static bool set_depth(int bits);
};

}  // namespace tarn::platform
