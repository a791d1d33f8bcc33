// The halftone stretch against a double-precision resampler of the same
// filter (area average when shrinking, bilinear when enlarging, edges
// clamped), over geometries that exercise the vector bodies, their tails,
// the row cache, clipping and source rectangles reaching past the edge.
#include <gtest/gtest.h>
#include <platform/platform.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

using namespace tarn::platform;

namespace {

// One source column or row and its share of a destination pixel. The index is already clamped to
// the surface, so it can go straight to GetPixel.
struct Weighted {
    int index;
    double weight;
};

// Works out, along one axis, which source pixels make up destination pixel d; the weights add up
// to 1. The test calls it once for rows and once for columns. Clamping uses the size of the
// surface, not src_len, so a rectangle reaching past the edge repeats the last pixel. dst_len and
// size must be at least 1.
std::vector<Weighted> reference_taps(int d, int dst_len, int src_start, int src_len, int size) {
    const double scale = static_cast<double>(src_len) / dst_len;
    auto clamp = [&](long long i) {
        return static_cast<int>(std::clamp<long long>(i, 0, size - 1));
    };
    std::vector<Weighted> t;
    // An equal size takes the bilinear branch: c is then a whole number, the weights are 1 and 0,
    // and the result is a plain copy.
    if (scale > 1.0) {
        const double a = src_start + d * scale, b = a + scale;
        // Each source pixel counts by how much of it lies in [a, b). Shrinking 352 to 130 gives a
        // scale of about 2.708, so for d = 0 pixels 0 and 1 weigh 0.369 each and pixel 2 weighs
        // 0.261.
        for (long long i = static_cast<long long>(std::floor(a)); i < b; ++i) {
            const double w = std::min<double>(static_cast<double>(i + 1), b) -
                             std::max<double>(static_cast<double>(i), a);
            if (w > 0)
                t.push_back({clamp(i), w / scale});
        }
    } else {
        // Pixel centres lie at halves, hence the + 0.5 and - 0.5. Enlarging 7 to 13 gives c =
        // -0.23 for d = 0, so f is -1; both taps clamp to index 0, and their weights 0.23 and 0.77
        // still add up to 1.
        const double c = src_start + (d + 0.5) * scale - 0.5, f = std::floor(c);
        t.push_back({clamp(static_cast<long long>(f)), 1.0 - (c - f)});
        t.push_back({clamp(static_cast<long long>(f) + 1), c - f});
    }
    return t;
}

struct Case {
    int src_w, src_h, src_x, src_y, src_cw, src_ch;  // source surface and rectangle
    int x, y, w, h;                                  // destination rectangle
    int win_w, win_h;                                // window (the clip)
};

TEST(StretchAccuracy, MatchesAPreciseResamplerWithinOneLevel) {
    const Case cases[] = {
        {352, 288, 0, 0, 352, 288, 0, 0, 640, 483, 640, 480},  // the live picture
        {352, 288, 0, 0, 352, 288, 0, 0, 130, 97, 130, 97},    // shrinking ~2.7x
        {7, 5, 0, 0, 7, 5, 0, 0, 13, 11, 13, 11},              // widths that are no multiple of 4
        {40, 30, 0, 0, 40, 30, -3, -2, 71, 53, 50, 41},        // clipped on all sides
        {40, 30, 30, 20, 20, 15, 1, 2, 37, 29, 45, 40},        // source past its right/bottom edge
        {64, 48, 0, 0, 64, 48, 0, 0, 64, 47, 64, 47},          // a factor just under 1
    };
    // The fixed seed makes a failure repeatable. The generator runs on from case to case, so
    // reordering the cases changes their pixels.
    std::mt19937 rng(7);
    for (int depth : {24, 32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << c.src_w << "x" << c.src_h
                                            << " -> " << c.w << "x" << c.h);
            Screen::set_depth(depth);
            CWnd win;
            win.MoveWindow(c.win_w, c.win_h);
            CDC* dc = win.GetDC();
            CBitmap bmp;
            ASSERT_TRUE(bmp.CreateCompatibleBitmap(dc, c.src_w, c.src_h));
            Surface& s = *bmp.surface();
            // Fills the whole buffer, the fourth byte of 32-bit pixels included, so that the check
            // for a zero there cannot pass merely because the source held zeros.
            for (std::size_t i = 0; i < s.size_bytes(); ++i)
                s.data()[i] = static_cast<std::uint8_t>(rng());
            CDC mem;
            mem.CreateCompatibleDC(dc);
            mem.SelectObject(&bmp);
            dc->SetStretchBltMode(HALFTONE);
            ASSERT_TRUE(dc->StretchBlt(c.x, c.y, c.w, c.h, &mem, c.src_x, c.src_y, c.src_cw,
                                       c.src_ch, SRCCOPY));
            const Surface& out = *dc->target();
            int worst = 0;
            // Only the part of the destination inside the window is compared. With y = -2 the
            // first visible line is dy = 0, which is row 2 of the stretched picture, hence dy -
            // c.y below.
            for (int dy = std::max(0, c.y); dy < std::min(c.win_h, c.y + c.h); ++dy) {
                const auto ty = reference_taps(dy - c.y, c.h, c.src_y, c.src_ch, c.src_h);
                for (int dx = std::max(0, c.x); dx < std::min(c.win_w, c.x + c.w); ++dx) {
                    const auto tx = reference_taps(dx - c.x, c.w, c.src_x, c.src_cw, c.src_w);
                    // The filter is separable, so a tap weighs its row weight times its column
                    // weight. The sums stay in double and are rounded once, at the comparison.
                    double r = 0, g = 0, b = 0;
                    for (const auto& a : ty) {
                        for (const auto& e : tx) {
                            const COLORREF p = s.GetPixel(e.index, a.index);
                            r += a.weight * e.weight * GetRValue(p);
                            g += a.weight * e.weight * GetGValue(p);
                            b += a.weight * e.weight * GetBValue(p);
                        }
                    }
                    const COLORREF got = out.GetPixel(dx, dy);
                    worst = std::max({worst,
                                      std::abs(GetRValue(got) - static_cast<int>(std::lround(r))),
                                      std::abs(GetGValue(got) - static_cast<int>(std::lround(g))),
                                      std::abs(GetBValue(got) - static_cast<int>(std::lround(b)))});
                    if (depth == 32) {
                        const std::uint8_t* px = out.data() +
                                                 static_cast<std::size_t>(dy) * out.stride() +
                                                 static_cast<std::size_t>(dx) * 4;
                        ASSERT_EQ(px[3], 0);
                    }
                }
            }
            EXPECT_LE(worst, 1);
            mem.DeleteDC();
            win.ReleaseDC(dc);
        }
    }
    // The depth is set by a static call and outlives this test, so it is put back to 32 whatever
    // order the loop above uses.
    Screen::set_depth(32);
}

}  // namespace
