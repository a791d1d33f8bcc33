/*
 * Draws on Surface objects through device contexts. A window DC draws on the surface given at
 * construction, a memory DC on the bitmap selected into it; target() makes that choice for the
 * drawing and query methods. Drawing is cut to the clip rectangle and to the surface's bounds
 * before pixels are touched. Surfaces and bitmaps are held by plain pointer here, so they must
 * outlive their use by the DC.
 */
#include "platform/gdi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "font.h"
#include "stretch.h"

namespace tarn::platform {

namespace {
constexpr int kMaxSide = 16384;

CRect intersect(const CRect& a, const CRect& b) {
    CRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet give crossed edges, such as left 20 and right 10; they are
    // turned into the zero rectangle.
    if (r.IsRectEmpty())
        return CRect{};
    return r;
}

}  // namespace

// Without a DC the screen's depth is used. A refused size leaves the earlier surface in place.
bool CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    int depth = dc ? dc->GetDeviceCaps(BITSPIXEL) : Screen::depth();
    surface_ = std::make_unique<Surface>(width, height, depth);
    return true;
}

long CBitmap::SetBitmapBits(std::uint32_t count, const void* bits) {
    if (!surface_ || !bits)
        return 0;
    // Extra input is cut off and missing input leaves the remaining bytes as they were; the result
    // is the number copied. The bytes must already be in the surface's own layout.
    std::size_t n = std::min<std::size_t>(count, surface_->size_bytes());
    std::memcpy(surface_->data(), bits, n);
    return static_cast<long>(n);
}

bool CBitmap::DeleteObject() {
    bool had = surface_ != nullptr;
    surface_.reset();
    return had;
}

CDC::CDC(Surface* target, CRect clip) : window_target_(target), clip_(clip) {
    if (target)
        depth_ = target->bits_per_pixel();
}

CDC::~CDC() = default;

bool CDC::CreateCompatibleDC(CDC* dc) {
    // A fresh memory DC has no target and an empty clip, so drawing fails or does nothing until a
    // bitmap is selected. Until then depth_ answers BITSPIXEL.
    memory_ = true;
    window_target_ = nullptr;
    selected_ = nullptr;
    depth_ = dc ? dc->GetDeviceCaps(BITSPIXEL) : Screen::depth();
    clip_ = CRect{};
    return true;
}

bool CDC::DeleteDC() {
    selected_ = nullptr;
    window_target_ = nullptr;
    return true;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    // The previous bitmap is returned so the caller can select it back; the DC does not delete it.
    CBitmap* old = selected_;
    selected_ = bitmap;
    // The clip of a memory DC follows its bitmap. A window DC keeps the clip it was built with.
    if (memory_) {
        const Surface* s = bitmap ? bitmap->surface() : nullptr;
        clip_ = s ? CRect{0, 0, s->width(), s->height()} : CRect{};
    }
    return old;
}

Surface* CDC::target() const {
    if (memory_)
        return selected_ ? selected_->surface() : nullptr;
    return window_target_;
}

int CDC::GetDeviceCaps(int index) const {
    const Surface* s = target();
    switch (index) {
        case BITSPIXEL:
            // Without a surface the remembered depth still counts, which lets a bitmap be made
            // compatible with an empty memory DC.
            return s ? s->bits_per_pixel() : depth_;
        case HORZRES:
            return s ? s->width() : 0;
        case VERTRES:
            return s ? s->height() : 0;
        default:
            return 0;
    }
}

int CDC::SetStretchBltMode(int mode) {
    int old = stretch_mode_;
    stretch_mode_ = mode;
    return old;
}

// False means the arguments cannot be used, such as a missing surface, a size of zero or less, or
// an operation other than SRCCOPY. A destination that is wholly clipped away is a success with
// nothing drawn.
bool CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y,
                     int src_width, int src_height, std::uint32_t rop) {
    Surface* dst = target();
    const Surface* s = src ? src->target() : nullptr;
    // Source rectangles are bounded like destinations: a huge one would only
    // make the averaging tables huge.
    if (rop != SRCCOPY || !dst || !s || width <= 0 || height <= 0 || src_width <= 0 ||
        src_height <= 0 || s->width() == 0 || s->height() == 0 || width > kMaxSide * 4 ||
        height > kMaxSide * 4 || src_width > kMaxSide * 4 || src_height > kMaxSide * 4)
        return false;
    // The surface's bounds are applied beside the clip because a bitmap may have got a smaller
    // surface since it was selected.
    const CRect area = intersect(intersect(clip_, CRect{0, 0, dst->width(), dst->height()}),
                                 CRect{x, y, x + width, y + height});
    if (area.IsRectEmpty())
        return true;
    // The whole destination rectangle is passed along with the visible area, since the scale is
    // the ratio of the whole rectangles, not of the part that shows.
    detail::Stretch(*dst, area, x, y, width, height, *s, src_x, src_y, src_width, src_height,
                    stretch_mode_ == HALFTONE);
    return true;
}

bool CDC::BitBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y,
                 std::uint32_t rop) {
    // Source and destination sizes are equal, so no averaging is wanted. The caller's mode is put
    // back afterwards, also when the copy fails.
    int mode = SetStretchBltMode(COLORONCOLOR);
    bool ok = StretchBlt(x, y, width, height, src, src_x, src_y, width, height, rop);
    SetStretchBltMode(mode);
    return ok;
}

void CDC::FillRect(const CRect* rect, CBrush* brush) {
    if (rect && brush)
        FillSolidRect(*rect, brush->colour());
}

void CDC::FillSolidRect(const CRect& rect, COLORREF colour) {
    Surface* dst = target();
    if (!dst)
        return;
    // An area with nothing visible is the zero rectangle, so the loops below do not run.
    const CRect area = intersect(intersect(clip_, CRect{0, 0, dst->width(), dst->height()}), rect);
    for (int yy = area.top; yy < area.bottom; ++yy) {
        for (int xx = area.left; xx < area.right; ++xx)
            dst->SetPixel(xx, yy, colour);
    }
}

// Gives every byte one cell of kFontWidth, with no line breaks: the third character starts at x +
// 2 * kFontWidth. The result is true even if the text lies outside the clip.
bool CDC::TextOut(int x, int y, std::string_view text) {
    Surface* dst = target();
    if (!dst)
        return false;
    const CRect area = intersect(clip_, CRect{0, 0, dst->width(), dst->height()});
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t* rows = detail::glyph(static_cast<unsigned char>(text[i]));
        const int gx = x + static_cast<int>(i) * kFontWidth;
        for (int r = 0; r < kFontHeight; ++r) {
            for (int c = 0; c < kFontWidth; ++c) {
                const int px = gx + c, py = y + r;
                // Tested per pixel, so a character at the edge is drawn in part.
                if (px < area.left || px >= area.right || py < area.top || py >= area.bottom)
                    continue;
                // The mask moves right from the top bit: column 0 tests 0x80, column 3 tests 0x10.
                // Unset pixels are painted only in OPAQUE mode and otherwise keep what was there.
                const bool on = rows[r] & (0x80 >> c);
                if (on)
                    dst->SetPixel(px, py, text_colour_);
                else if (bk_mode_ == OPAQUE)
                    dst->SetPixel(px, py, bk_colour_);
            }
        }
    }
    return true;
}

// Like the other setters below, returns the previous value so the caller can restore it.
COLORREF CDC::SetTextColor(COLORREF c) {
    COLORREF old = text_colour_;
    text_colour_ = c;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF c) {
    COLORREF old = bk_colour_;
    bk_colour_ = c;
    return old;
}

int CDC::SetBkMode(int mode) {
    int old = bk_mode_;
    bk_mode_ = mode;
    return old;
}

}  // namespace tarn::platform
