// Conversion of decoded pictures to 16, 24 and 32-bit screens.
#include "video/screen_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace video {
namespace {

// Both buffers hold 352 x 288 pixels while the conversions below ask for 352 x 240 or less, so
// there are bytes past the picture to check.
constexpr std::size_t kRgb = 352 * 288 * 3;
constexpr std::size_t kScreen = 352 * 288 * 4;

TEST(ScreenFormat, OnePixelAtEachDepth) {
    std::vector<std::uint8_t> rgb(kRgb, 0);
    rgb[0] = 10, rgb[1] = 20, rgb[2] = 30;     // first pixel: blue, green, red
    rgb[3] = 255, rgb[4] = 255, rgb[5] = 255;  // second: white
    std::vector<std::uint8_t> out(kScreen, 0xEE);

    ConvertToScreen(rgb.data(), rgb.size(), 352, 240, 32, out.data(), out.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<std::uint8_t>{10, 20, 30, 0, 255, 255, 255, 0}));
    EXPECT_EQ(out[352 * 240 * 4], 0);  // past the picture: zeroed

    // Sixteen bits pack as 5-6-5 with red on top, low byte first: red 30 >> 3 is 3, green 20 >> 2
    // is 5 and blue 10 >> 3 is 1.
    ConvertToScreen(rgb.data(), rgb.size(), 352, 240, 16, out.data(), out.size());
    const unsigned v = out[0] | (out[1] << 8);
    EXPECT_EQ(v >> 11, 3u);
    EXPECT_EQ((v >> 5) & 0x3F, 5u);
    EXPECT_EQ(v & 0x1F, 1u);
    EXPECT_EQ(out[2] | (out[3] << 8), 0xFFFF);

    // At 24 bits the 2 x 1 size does not limit the copy: all kRgb bytes go across and the rest is
    // zeroed.
    ConvertToScreen(rgb.data(), rgb.size(), 2, 1, 24, out.data(), out.size());
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), out.begin()));  // whole buffer copied
    EXPECT_EQ(out[kRgb], 0);

    // The previous conversion left non-zero bytes in out, so an unsupported depth has to clear the
    // buffer, not just return.
    for (int depth : {8, 15, 0}) {
        ConvertToScreen(rgb.data(), rgb.size(), 352, 240, depth, out.data(), out.size());
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size())) << depth;
    }
}

TEST(ScreenFormat, ASizeLargerThanTheBuffersStaysInsideThem) {
    std::vector<std::uint8_t> rgb(30, 1);
    std::vector<std::uint8_t> out(24, 0xEE);
    out.resize(24);
    for (int depth : {16, 24, 32}) {
        ConvertToScreen(rgb.data(), rgb.size(), 1000, 1000, depth, out.data(), out.size());
    }
    // The 24 bytes must all be zero after a negative width.
    ConvertToScreen(rgb.data(), rgb.size(), -1, 5, 32, out.data(), out.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 24);
}

}  // namespace
}  // namespace video
