/*
 * Checks rgb_to_yuv420 against fixed expected samples: known colours in tiny pictures, then chroma
 * averaging, odd sizes and null input. A tolerance of one step leaves room for rounding.
 */
#include <gtest/gtest.h>

#include "sim/encoder/mpeg_encoder.h"

namespace tarn::sim {
namespace {

struct ColourCase {
    std::uint8_t r, g, b;
    int y, cb, cr;
};

TEST(RgbToYuv420, StudioRangeBt601) {
    const ColourCase cases[] = {
        {0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 128, 128}, {255, 0, 0, 81, 90, 240},
        {0, 255, 0, 145, 54, 34}, {0, 0, 255, 41, 240, 110},      {128, 128, 128, 126, 128, 128},
    };
    for (const auto& c : cases) {
        // Four equal pixels, so averaging them into the one chroma sample leaves the colour's own
        // Cb and Cr.
        const std::uint8_t rgb[12] = {c.r, c.g, c.b, c.r, c.g, c.b, c.r, c.g, c.b, c.r, c.g, c.b};
        const auto yuv = rgb_to_yuv420(rgb, 2, 2);
        ASSERT_EQ(yuv.y.size(), 4U);
        ASSERT_EQ(yuv.cb.size(), 1U);
        EXPECT_NEAR(yuv.y[3], c.y, 1) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        EXPECT_NEAR(yuv.cb[0], c.cb, 1) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        EXPECT_NEAR(yuv.cr[0], c.cr, 1) << int{c.r} << "," << int{c.g} << "," << int{c.b};
    }
}

TEST(RgbToYuv420, ChromaAveragesEachTwoByTwoAndOddSizesRoundUp) {
    // 3x1: the first chroma sample averages red and blue, the second is green alone.
    const std::uint8_t rgb[9] = {255, 0, 0, 0, 0, 255, 0, 255, 0};
    const auto yuv = rgb_to_yuv420(rgb, 3, 1);
    // Half of 3 rounds up to two columns, half of 1 to one row.
    ASSERT_EQ(yuv.cb.size(), 2U);
    EXPECT_NEAR(yuv.cb[0], (90 + 240) / 2, 1);
    EXPECT_NEAR(yuv.cr[0], (240 + 110) / 2, 1);
    EXPECT_NEAR(yuv.cb[1], 54, 1);
    // A null pointer must give empty planes, not a read.
    EXPECT_TRUE(rgb_to_yuv420(nullptr, 2, 2).y.empty());
}

}  // namespace
}  // namespace tarn::sim
