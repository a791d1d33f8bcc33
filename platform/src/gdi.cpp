#include "platform/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "font.h"

namespace tarn::platform {

namespace {
constexpr int kMaxSide = 16384;

CRect intersect(const CRect& a, const CRect& b) {
    CRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
    if (r.IsRectEmpty())
        return CRect{};
    return r;
}

// One destination pixel's share of source pixels along one axis.
struct Tap {
    int index;
    float weight;
};

// Weights for resampling `src_len` source pixels (starting at src_start,
// clamped to [0, src_size)) onto `dst_len` destination pixels. Shrinking
// averages the covered source area (a box filter with fractional edges);
// enlarging interpolates linearly between the two nearest pixel centres.
std::vector<std::vector<Tap>> axis_taps(int dst_len, int src_start, int src_len, int src_size,
                                        bool smooth) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(dst_len));
    const double scale = static_cast<double>(src_len) / dst_len;
    auto clamp_index = [&](long long i) {
        return static_cast<int>(std::clamp<long long>(i, 0, src_size - 1));
    };
    for (int d = 0; d < dst_len; ++d) {
        auto& t = taps[static_cast<std::size_t>(d)];
        if (!smooth) {
            t.push_back({clamp_index(src_start + static_cast<long long>((d + 0.5) * scale)), 1.0f});
        } else if (scale > 1.0) {
            const double a = src_start + d * scale, b = a + scale;
            double total = 0;
            for (long long i = static_cast<long long>(std::floor(a)); i < b; ++i) {
                double w = std::min<double>(static_cast<double>(i + 1), b) -
                           std::max<double>(static_cast<double>(i), a);
                if (w <= 0)
                    continue;
                t.push_back({clamp_index(i), static_cast<float>(w)});
                total += w;
            }
            for (auto& x : t)
                x.weight = static_cast<float>(x.weight / total);
        } else {
            const double centre = src_start + (d + 0.5) * scale - 0.5;
            const double f = std::floor(centre);
            const float frac = static_cast<float>(centre - f);
            const long long i0 = static_cast<long long>(f);
            t.push_back({clamp_index(i0), 1.0f - frac});
            if (frac > 0)
                t.push_back({clamp_index(i0 + 1), frac});
        }
    }
    return taps;
}

}  // namespace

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
    CBitmap* old = selected_;
    selected_ = bitmap;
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

namespace {

constexpr int kWeightBits = 12;  // tap weights sum to exactly 1 << kWeightBits

struct IntTap {
    int index;
    int weight;
};

// Integer taps per destination pixel, weights summing exactly to 4096 so a
// flat colour stays exactly that colour.
std::vector<std::vector<IntTap>> int_taps(const std::vector<std::vector<Tap>>& taps) {
    std::vector<std::vector<IntTap>> out(taps.size());
    for (std::size_t d = 0; d < taps.size(); ++d) {
        int total = 0;
        std::size_t biggest = 0;
        for (std::size_t i = 0; i < taps[d].size(); ++i) {
            int w = static_cast<int>(std::lround(taps[d][i].weight * (1 << kWeightBits)));
            out[d].push_back({taps[d][i].index, w});
            total += w;
            if (w > out[d][biggest].weight)
                biggest = i;
        }
        if (!out[d].empty())
            out[d][biggest].weight += (1 << kWeightBits) - total;
    }
    return out;
}

// One source row as 8-bit R, G, B triples.
void unpack_row(const Surface& s, int y, std::uint8_t* rgb) {
    const std::uint8_t* p = s.data() + static_cast<std::size_t>(y) * s.stride();
    const int w = s.width();
    switch (s.bits_per_pixel()) {
        case 16:
            for (int x = 0; x < w; ++x, p += 2, rgb += 3) {
                const unsigned v = p[0] | (p[1] << 8);
                const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                rgb[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
                rgb[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
                rgb[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x, p += 3, rgb += 3) {
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
            }
            break;
        default:
            for (int x = 0; x < w; ++x, p += 4, rgb += 3) {
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
            }
    }
}

void pack_pixel(std::uint8_t* p, int bpp, unsigned r, unsigned g, unsigned b) {
    if (bpp == 16) {
        const unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        p[0] = static_cast<std::uint8_t>(v & 0xFF);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        return;
    }
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    if (bpp == 32)
        p[3] = 0;
}

}  // namespace

bool CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y,
                     int src_width, int src_height, std::uint32_t rop) {
    Surface* dst = target();
    const Surface* s = src ? src->target() : nullptr;
    if (rop != SRCCOPY || !dst || !s || width <= 0 || height <= 0 || src_width <= 0 ||
        src_height <= 0 || s->width() == 0 || s->height() == 0 || width > kMaxSide * 4 ||
        height > kMaxSide * 4)
        return false;
    const CRect area = intersect(intersect(clip_, CRect{0, 0, dst->width(), dst->height()}),
                                 CRect{x, y, x + width, y + height});
    if (area.IsRectEmpty())
        return true;
    const bool smooth = stretch_mode_ == HALFTONE;
    // Taps only for the visible part of the destination.
    const auto xt = int_taps(axis_taps(width, src_x, src_width, s->width(), smooth));
    const auto yt = int_taps(axis_taps(height, src_y, src_height, s->height(), smooth));

    int row_lo = s->height(), row_hi = -1;
    for (int dy = area.top; dy < area.bottom; ++dy) {
        for (auto& t : yt[static_cast<std::size_t>(dy - y)]) {
            row_lo = std::min(row_lo, t.index);
            row_hi = std::max(row_hi, t.index);
        }
    }
    const int cols = area.Width();
    const int rows = row_hi - row_lo + 1;
    const std::size_t row_values = static_cast<std::size_t>(cols) * 3;
    // Horizontal pass: each needed source row to `cols` pixels, kept with
    // 8 fractional bits (value * 256) for the vertical pass.
    std::vector<std::uint16_t> mid(row_values * static_cast<std::size_t>(rows));
    std::vector<std::uint8_t> src_row(static_cast<std::size_t>(s->width()) * 3);
    constexpr int kHalf = 1 << (kWeightBits - 8 - 1);
    // Same width, no offset: every column is its source pixel alone, whose
    // value * 256 is exactly what the weighted sum gives.
    bool identity_x = true;
    for (int c = 0; c < cols && identity_x; ++c) {
        const auto& t = xt[static_cast<std::size_t>(area.left + c - x)];
        identity_x = t.size() == 1 && t[0].weight == (1 << kWeightBits) &&
                     t[0].index == area.left + c - x + src_x;
    }
    for (int r = 0; r < rows; ++r) {
        unpack_row(*s, row_lo + r, src_row.data());
        std::uint16_t* out = &mid[static_cast<std::size_t>(r) * row_values];
        if (identity_x) {
            const std::uint8_t* in = &src_row[static_cast<std::size_t>(area.left - x + src_x) * 3];
            for (std::size_t i = 0; i < row_values; ++i)
                out[i] = static_cast<std::uint16_t>(in[i] << 8);
            continue;
        }
        for (int c = 0; c < cols; ++c) {
            int acc0 = 0, acc1 = 0, acc2 = 0;
            for (const IntTap& t : xt[static_cast<std::size_t>(area.left + c - x)]) {
                const std::uint8_t* p = &src_row[static_cast<std::size_t>(t.index) * 3];
                acc0 += t.weight * p[0];
                acc1 += t.weight * p[1];
                acc2 += t.weight * p[2];
            }
            out[c * 3 + 0] = static_cast<std::uint16_t>((acc0 + kHalf) >> (kWeightBits - 8));
            out[c * 3 + 1] = static_cast<std::uint16_t>((acc1 + kHalf) >> (kWeightBits - 8));
            out[c * 3 + 2] = static_cast<std::uint16_t>((acc2 + kHalf) >> (kWeightBits - 8));
        }
    }
    // Vertical pass, a whole row at a time (the same integer sums in another
    // order, so the compiler can vectorise them), then packed into the
    // destination's format.
    const int bpp = dst->bits_per_pixel();
    const std::size_t bytes = static_cast<std::size_t>(dst->bytes_per_pixel());
    constexpr int kShift = kWeightBits + 8;
    constexpr int kRound = 1 << (kShift - 1);
    std::vector<std::int32_t> acc(row_values);
    for (int dy = area.top; dy < area.bottom; ++dy) {
        const auto& taps = yt[static_cast<std::size_t>(dy - y)];
        std::fill(acc.begin(), acc.end(), kRound);
        for (const IntTap& t : taps) {
            const std::uint16_t* m = &mid[static_cast<std::size_t>(t.index - row_lo) * row_values];
            const std::int32_t w = t.weight;
            for (std::size_t i = 0; i < row_values; ++i)
                acc[i] += w * m[i];
        }
        std::uint8_t* p = dst->data() + static_cast<std::size_t>(dy) * dst->stride() +
                          static_cast<std::size_t>(area.left) * bytes;
        const std::int32_t* a = acc.data();
        auto channel = [](std::int32_t v) {
            return static_cast<unsigned>(std::min(v >> kShift, 255));
        };
        if (bpp == 32) {
            for (int c = 0; c < cols; ++c, p += 4, a += 3) {
                p[0] = static_cast<std::uint8_t>(channel(a[2]));
                p[1] = static_cast<std::uint8_t>(channel(a[1]));
                p[2] = static_cast<std::uint8_t>(channel(a[0]));
                p[3] = 0;
            }
        } else {
            for (int c = 0; c < cols; ++c, p += bytes, a += 3)
                pack_pixel(p, bpp, channel(a[0]), channel(a[1]), channel(a[2]));
        }
    }
    return true;
}

bool CDC::BitBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y,
                 std::uint32_t rop) {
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
    const CRect area = intersect(intersect(clip_, CRect{0, 0, dst->width(), dst->height()}), rect);
    for (int yy = area.top; yy < area.bottom; ++yy) {
        for (int xx = area.left; xx < area.right; ++xx)
            dst->SetPixel(xx, yy, colour);
    }
}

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
                if (px < area.left || px >= area.right || py < area.top || py >= area.bottom)
                    continue;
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
