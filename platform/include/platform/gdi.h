// Device contexts and bitmaps: the drawing operations the controls use.
//
// A window's device context draws into the window's surface; a memory
// device context draws into the bitmap selected into it. All drawing is
// clipped to the target, so nothing is ever written outside a buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/surface.h"

namespace tarn::platform {

enum : int { BITSPIXEL = 12, HORZRES = 8, VERTRES = 10 };  // GetDeviceCaps
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
enum : int { TRANSPARENT = 1, OPAQUE = 2 };

class CDC;

class TARN_PLATFORM_API CBitmap {
  public:
    CBitmap() = default;
    // A bitmap of the device context's depth; false for a size <= 0 or above
    // 16384 pixels a side.
    bool CreateCompatibleBitmap(CDC* dc, int width, int height);
    // Copies min(count, bitmap bytes) bytes (in the bitmap's pixel format,
    // rows top down, packed); returns the number copied.
    long SetBitmapBits(std::uint32_t count, const void* bits);
    bool DeleteObject();
    Surface* surface() { return surface_.get(); }
    const Surface* surface() const { return surface_.get(); }

  private:
    std::unique_ptr<Surface> surface_;
};

class TARN_PLATFORM_API CBrush {
  public:
    explicit CBrush(COLORREF colour) : colour_(colour) {}
    bool CreateSolidBrush(COLORREF colour) {
        colour_ = colour;
        return true;
    }
    COLORREF colour() const { return colour_; }

  private:
    COLORREF colour_;
};

class TARN_PLATFORM_API CDC {
  public:
    CDC() = default;
    // A device context that draws into `target` (the window's surface),
    // clipped to `clip` (the window's client area).
    CDC(Surface* target, CRect clip);
    virtual ~CDC();

    // A memory context with the same depth as `dc` (nullptr: the screen's).
    bool CreateCompatibleDC(CDC* dc);
    bool DeleteDC();
    // Memory contexts draw into the selected bitmap. Returns the previous one.
    CBitmap* SelectObject(CBitmap* bitmap);

    int GetDeviceCaps(int index) const;
    int SetStretchBltMode(int mode);  // returns the previous mode
    int GetStretchBltMode() const { return stretch_mode_; }

    // Stretch the source rectangle of `src` onto the destination rectangle.
    // HALFTONE (and the default COLORONCOLOR when shrinking by more than 2)
    // averages the source area under each destination pixel, so the result is
    // smooth; other modes take the nearest source pixel. The destination is
    // clipped to this context's clip rectangle; source coordinates outside the
    // source are clamped to its edge. ROP other than SRCCOPY is not supported
    // (returns false).
    bool StretchBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y,
                    int src_width, int src_height, std::uint32_t rop);
    bool BitBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y,
                std::uint32_t rop);

    void FillRect(const CRect* rect, CBrush* brush);
    void FillSolidRect(const CRect& rect, COLORREF colour);

    // Draw a short text with the built-in 8x13 font at (x, y) in the text
    // colour, on the background colour when the background mode is OPAQUE.
    // Printable ASCII only; other bytes draw as a box.
    bool TextOut(int x, int y, std::string_view text);
    COLORREF SetTextColor(COLORREF c);
    COLORREF SetBkColor(COLORREF c);
    int SetBkMode(int mode);
    static constexpr int kFontWidth = 8;
    static constexpr int kFontHeight = 13;

    // The surface this context draws into (nullptr for an empty context).
    Surface* target() const;
    CRect clip() const { return clip_; }

  private:
    Surface* window_target_ = nullptr;
    CBitmap* selected_ = nullptr;
    CRect clip_{};
    bool memory_ = false;
    int depth_ = 32;
    int stretch_mode_ = BLACKONWHITE;
    COLORREF text_colour_ = RGB(0, 0, 0);
    COLORREF bk_colour_ = RGB(255, 255, 255);
    int bk_mode_ = OPAQUE;
};

}  // namespace tarn::platform
