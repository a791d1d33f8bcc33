// The fast colour conversion and inverse transform against plain renderings
// of their defining formulas.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/colour_convert.h"
#include "decoder/idct.h"
#include "stream_builder.h"

namespace tarnvid_test {
namespace {

// Compares the decoder's fast colour conversion and inverse transform with slow renderings of the
// same arithmetic, and asks for exact equality rather than a tolerance. The fixture builds the
// shared colour tables once; the conversion tests then run planes through the converter and look
// up the expected pixels in those same tables or in fixed cases. The transform tests do without
// the fixture: random sparse blocks go through the reference and the fast version side by side,
// and a few fixed blocks pin down DC values, the 4x4 transform and saturation. Random inputs come
// from fixed seeds, so a failure repeats.
class TablesBuilt : public testing::Test {
  protected:
    // Runs once for the whole suite. The stream is closed again at once, so the tests depend on
    // the tables staying valid after mpeg_exit.
    static void SetUpTestSuite() {
        DecoderStream* s = make_stream();  // mpeg_init builds the tables
        mpeg_exit(s);
    }
};

// One pixel as the table definition gives it: gamma, shared chrominance
// terms, clamping pixel tables, channels shifted back out.
void reference_pixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) {
    using namespace tarnvid;
    // The sum of luma and chrominance term can leave 0..255 on either side, so the pixel tables
    // must accept such indexes. Luma 16 has gamma 20, and with Cb 16 the blue index is 20 - 198 =
    // -178, which yields 0.
    const int l = gamma_table[y];
    bgr[0] = static_cast<uint8_t>(blue_pixel_table[l + cb_blue_table[cb]]);
    bgr[1] =
        static_cast<uint8_t>(green_pixel_table[l + cr_green_table[cr] + cb_green_table[cb]] >> 8);
    bgr[2] = static_cast<uint8_t>(red_pixel_table[l + cr_red_table[cr]] >> 16);
}

// Cb and Cr of 128 add nothing, so the grey cases show the gamma table alone: luma 128 becomes 136
// in all three channels.
TEST_F(TablesBuilt, KnownColours) {
    struct Case {
        uint8_t y, cb, cr, b, g, r;
    };
    // 235 -> gamma 236, Cr 240 -> red term 156: red saturates; Cb 16 -> blue
    // term -198: blue clamps at 0.
    const Case cases[] = {{255, 128, 128, 255, 255, 255},
                          {0, 128, 128, 0, 0, 0},
                          {128, 128, 128, 136, 136, 136},
                          {235, 128, 240, 236, 157, 255},
                          {16, 16, 128, 0, 58, 20}};
    for (const Case& c : cases) {
        uint8_t out[3];
        tarnvid_yuv420_to_bgr(&c.y, &c.cb, &c.cr, 1, 1, 1, 1, out, 3);
        EXPECT_EQ(out[0], c.b) << int(c.y);
        EXPECT_EQ(out[1], c.g) << int(c.y);
        EXPECT_EQ(out[2], c.r) << int(c.y);
    }
}

TEST_F(TablesBuilt, ConversionMatchesTheTablesOnRandomPlanes) {
    std::mt19937 rng(7);
    for (auto [w, h] :
         {std::pair{352, 288}, std::pair{344, 240}, std::pair{37, 5}, std::pair{1, 1}}) {
        // Chrominance is halved with rounding up, so odd sizes keep a sample for the last column
        // and row: 37x5 needs 19x3, and the pixel at row 4, column 36 reads index 2 * 19 + 18 =
        // 56, the last of 57.
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        std::vector<uint8_t> y(static_cast<size_t>(w * h)), cb(static_cast<size_t>(cw * ch)),
            cr(cb.size());
        for (auto* plane : {&y, &cb, &cr}) {
            for (auto& v : *plane) {
                v = static_cast<uint8_t>(rng());
            }
        }
        // Three spare bytes of 0xEE follow the picture; the first is checked at the end to catch a
        // write past the last row.
        std::vector<uint8_t> out(static_cast<size_t>(w * h * 3) + 3, 0xEE);
        tarnvid_yuv420_to_bgr(y.data(), cb.data(), cr.data(), w, cw, w, h, out.data(), w * 3);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                uint8_t expected[3];
                const size_t ci = static_cast<size_t>((r / 2) * cw + c / 2);
                reference_pixel(y[static_cast<size_t>(r * w + c)], cb[ci], cr[ci], expected);
                const uint8_t* got = &out[static_cast<size_t>((r * w + c) * 3)];
                ASSERT_TRUE(got[0] == expected[0] && got[1] == expected[1] && got[2] == expected[2])
                    << w << "x" << h << " at " << r << "," << c;
            }
        }
        EXPECT_EQ(out[static_cast<size_t>(w * h * 3)], 0xEE);
    }
}

// The transform exactly as defined: 32-bit products, 16-bit rows between the
// passes, shortcuts for rows and columns whose inputs after the first are 0.
void reference_idct(int16_t* b) {
    // One 8-point pass with constants scaled by 2^13, so 8192 stands for 1. The a terms come from
    // the even inputs and the o terms from the odd ones; outputs k and 7 - k add and subtract the
    // same odd term, as in a0 + o3 and a0 - o3.
    auto step = [](const int32_t* d, int32_t* out) {
        const int32_t z1 = (d[2] + d[6]) * 4433, e2 = z1 - d[6] * 15137, e3 = z1 + d[2] * 6270;
        const int32_t e0 = (d[0] + d[4]) * 8192, e1 = (d[0] - d[4]) * 8192;
        const int32_t a0 = e0 + e3, a3 = e0 - e3, a1 = e1 + e2, a2 = e1 - e2;
        int32_t y1 = d[7] + d[1], y2 = d[5] + d[3], y3 = d[7] + d[3], y4 = d[5] + d[1];
        const int32_t y5 = (y3 + y4) * 9633;
        int32_t o0 = d[7] * 2446, o1 = d[5] * 16819, o2 = d[3] * 25172, o3 = d[1] * 12299;
        y1 *= -7373;
        y2 *= -20995;
        y3 = y3 * -16069 + y5;
        y4 = y4 * -3196 + y5;
        o0 += y1 + y3;
        o1 += y2 + y4;
        o2 += y2 + y3;
        o3 += y1 + y4;
        const int32_t o[8] = {a0 + o3, a1 + o2, a2 + o1, a3 + o0,
                              a3 - o0, a2 - o1, a1 - o2, a0 - o3};
        std::copy(o, o + 8, out);
    };
    for (int r = 0; r < 8; ++r) {
        int32_t d[8], out[8];
        bool ac = false;
        for (int k = 0; k < 8; ++k) {
            d[k] = b[8 * r + k];
            ac = ac || (k > 0 && d[k] != 0);
        }
        step(d, out);
        for (int k = 0; k < 8; ++k) {
            // Shifting out 11 of the 13 scale bits leaves the rows scaled by 4. The shortcut
            // agrees with the full sum, since (d0 * 8192 + 1024) >> 11 is exactly 4 * d0.
            b[8 * r + k] = static_cast<int16_t>(ac ? (out[k] + 1024) >> 11 : d[0] * 4);
        }
    }
    for (int c = 0; c < 8; ++c) {
        int32_t d[8], out[8];
        bool ac = false;
        for (int k = 0; k < 8; ++k) {
            d[k] = b[8 * k + c];
            ac = ac || (k > 0 && d[k] != 0);
        }
        step(d, out);
        for (int k = 0; k < 8; ++k) {
            // The shift of 18 removes the 13 bits of this pass, the 2 kept by the rows and 3 for
            // the final division by 8. For DC 1016 the rows give 4064, and (4064 + 16) >> 5 is
            // 127.
            b[8 * k + c] = static_cast<int16_t>(ac ? (out[k] + 131072) >> 18 : (d[0] + 16) >> 5);
        }
    }
}

TEST(Idct, FastPathsEqualTheDefinitionExactly) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20000; ++trial) {
        int16_t block[64] = {};
        // Sparse blocks in the shapes decoding produces: DC only, first row,
        // low rows, anywhere, with an absolute sum within the fast bound.
        const int shape = trial % 4;
        const int count = 1 + static_cast<int>(rng() % (shape == 3 ? 64 : 10));
        int budget = tarnvid::kFastIdctAbsSum;
        for (int i = 0; i < count && budget > 0; ++i) {
            const int row = shape == 0   ? 0
                            : shape == 1 ? 0
                            : shape == 2 ? static_cast<int>(rng() % 4)
                                         : static_cast<int>(rng() % 8);
            const int col = shape == 0 ? 0 : static_cast<int>(rng() % 8);
            const int limit = std::min(budget, 2047);
            const int v = static_cast<int>(rng() % static_cast<unsigned>(2 * limit + 1)) - limit;
            // An overwritten position gives its old magnitude back, so budget stays at
            // kFastIdctAbsSum minus the block's absolute sum. It cannot go negative, because limit
            // keeps the magnitude of v within it.
            budget -= std::abs(v) - std::abs(block[8 * row + col]);
            block[8 * row + col] = static_cast<int16_t>(v);
        }
        int16_t expected[64];
        // idct_8x8 works in place, so the reference needs its own copy taken beforehand.
        std::copy(block, block + 64, expected);
        reference_idct(expected);
        tarnvid::idct_8x8(block);
        ASSERT_TRUE(std::equal(block, block + 64, expected)) << "trial " << trial;
    }
}

TEST(Idct, DcOnlyBlocksAndHugeCoefficients) {
    for (auto [dc, sample] : {std::pair{1024, 128}, std::pair{1016, 127}, std::pair{2040, 255}}) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(dc);
        tarnvid::idct_8x8(block);
        for (int16_t v : block) {
            ASSERT_EQ(v, sample);
        }
        int16_t half[64] = {};
        half[0] = static_cast<int16_t>(dc);
        tarnvid::idct_4x4(half);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(half[8 * r + c], sample);
            }
        }
    }
    int16_t row7[64] = {};
    // The single coefficient sits in the last row. The reduced transform must still use it:
    // ignoring the high rows would give zeros instead of the steps from -2 to 2.
    row7[56] = 64;
    tarnvid::idct_4x4(row7);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(row7[c], -2);
        EXPECT_EQ(row7[8 + c], -1);
        EXPECT_EQ(row7[16 + c], 1);
        EXPECT_EQ(row7[24 + c], 2);
    }
    // Coefficients far beyond what 32-bit arithmetic holds take the wide
    // path: no overflow (the sanitizer build checks), samples bounded.
    int16_t extreme[64];
    for (int i = 0; i < 64; ++i) {
        // i * 7 is divisible by 3 exactly when i is, so one entry at the maximum alternates with
        // two at the minimum.
        extreme[i] = (i * 7) % 3 == 0 ? INT16_MAX : INT16_MIN;
    }
    tarnvid::idct_8x8(extreme);
    int16_t all_max[64];
    std::fill(all_max, all_max + 64, INT16_MAX);
    tarnvid::idct_8x8(all_max);
    // The true sum is far above 16 bits and must clamp; a plain narrowing cast could wrap to
    // another value.
    EXPECT_EQ(all_max[0], INT16_MAX);
}

}  // namespace
}  // namespace tarnvid_test
