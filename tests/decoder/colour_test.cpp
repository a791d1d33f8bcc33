// The colour conversion the cross-check relies on, against its definition
// computed here in floating point: gamma 1.1 on luminance, the four
// chrominance factors, each term truncated, every channel clamped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/colour_convert.h"
#include "decoder/mpeg_api.h"

namespace {

struct Bgr {
    int b, g, r;
};

int trunc_term(int c, double factor) {
    return static_cast<int>(std::trunc((c - 128) * factor));
}

Bgr expected(int y, int cb, int cr) {
    const int l = static_cast<int>(std::trunc(255.0 * std::pow(y / 255.0, 1.0 / 1.1)));
    const int red = trunc_term(cr, 0.419 / 0.299);
    const int green = trunc_term(cr, -(0.299 / 0.419)) + trunc_term(cb, -(0.114 / 0.331));
    const int blue = trunc_term(cb, 0.587 / 0.331);
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    return {clamp(l + blue), clamp(l + green), clamp(l + red)};
}

class Colour : public ::testing::Test {
  protected:
    // mpeg_init builds the process-wide tables the conversion reads.
    static void SetUpTestSuite() {
        auto* s = mpeg_init(nullptr, nullptr, nullptr, 24);
        ASSERT_NE(s, nullptr);
        mpeg_exit(s);
    }
};

// A 2x2 picture of one luminance value and one chrominance pair.
Bgr convert(int y, int cb, int cr) {
    uint8_t luma[4] = {static_cast<uint8_t>(y), static_cast<uint8_t>(y), static_cast<uint8_t>(y),
                       static_cast<uint8_t>(y)};
    uint8_t u = static_cast<uint8_t>(cb), v = static_cast<uint8_t>(cr);
    uint8_t out[12];
    tarnvid_yuv420_to_bgr(luma, &u, &v, 2, 1, 2, 2, out, 6);
    for (int i = 3; i < 12; ++i)
        EXPECT_EQ(out[i], out[i % 3]) << "the four pixels differ";
    return {out[0], out[1], out[2]};
}

TEST_F(Colour, EveryLuminanceAndChrominanceMatchesTheDefinition) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(0, 255);
    for (int y = 0; y < 256; ++y) {
        for (int c = 0; c < 256; ++c) {
            for (auto [cb, cr] : {std::pair{c, 128}, std::pair{128, c}, std::pair{c, any(rng)}}) {
                Bgr want = expected(y, cb, cr), got = convert(y, cb, cr);
                ASSERT_EQ(got.b, want.b) << "y " << y << " cb " << cb << " cr " << cr;
                ASSERT_EQ(got.g, want.g) << "y " << y << " cb " << cb << " cr " << cr;
                ASSERT_EQ(got.r, want.r) << "y " << y << " cb " << cb << " cr " << cr;
            }
        }
    }
}

TEST_F(Colour, NeighbouringBlocksKeepTheirOwnChrominance) {
    // 4x2 luminance, two chrominance samples: red-ish left block, blue-ish right.
    uint8_t luma[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    uint8_t cb[2] = {90, 200}, cr[2] = {220, 60};
    uint8_t out[4 * 2 * 3];
    tarnvid_yuv420_to_bgr(luma, cb, cr, 4, 2, 4, 2, out, 12);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            Bgr want = expected(100, cb[col / 2], cr[col / 2]);
            const uint8_t* p = out + row * 12 + col * 3;
            EXPECT_EQ(p[0], want.b) << row << "," << col;
            EXPECT_EQ(p[1], want.g) << row << "," << col;
            EXPECT_EQ(p[2], want.r) << row << "," << col;
        }
    }
}

// Whole rows take the vector paths (and their scalar tails at odd widths):
// every chrominance pair, under luminance that varies along the row, must
// come out as the definition says, on each path the machine can take.
class ColourPaths : public Colour, public ::testing::WithParamInterface<tarnvid::ColourPath> {
  protected:
    void SetUp() override { tarnvid::limit_colour_path(GetParam()); }
    void TearDown() override { tarnvid::limit_colour_path(tarnvid::ColourPath::avx2); }
};

std::string path_name(const ::testing::TestParamInfo<tarnvid::ColourPath>& path) {
    const char* names[] = {"portable", "ssse3", "avx2"};
    return names[static_cast<int>(path.param)];
}

INSTANTIATE_TEST_SUITE_P(Widest, ColourPaths,
                         ::testing::Values(tarnvid::ColourPath::avx2, tarnvid::ColourPath::ssse3,
                                           tarnvid::ColourPath::portable),
                         path_name);

TEST_P(ColourPaths, WideRowsMatchTheDefinitionForEveryChrominancePair) {
    // An odd height leaves a last row without a partner below it; an even
    // width that is no multiple of 32 ends on an overlapping part.
    for (const auto& [width, height] :
         {std::pair{512, 512}, std::pair{511, 512}, std::pair{353, 512}, std::pair{350, 511}}) {
        const int chroma_width = (width + 1) / 2;
        std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
        std::vector<uint8_t> cb(static_cast<size_t>(chroma_width) * 256);
        std::vector<uint8_t> cr(cb.size());
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                luma[static_cast<size_t>(row) * width + x] = static_cast<uint8_t>(x * 3 + row * 37);
        for (int k = 0; k < 256; ++k)
            for (int j = 0; j < chroma_width; ++j) {
                cb[static_cast<size_t>(k) * chroma_width + j] = static_cast<uint8_t>(j);
                cr[static_cast<size_t>(k) * chroma_width + j] = static_cast<uint8_t>(k + j * 7);
            }
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
        tarnvid_yuv420_to_bgr(luma.data(), cb.data(), cr.data(), width, chroma_width, width, height,
                              out.data(), width * 3);
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                const size_t c = static_cast<size_t>(row / 2) * chroma_width + x / 2;
                const Bgr want = expected(luma[static_cast<size_t>(row) * width + x], cb[c], cr[c]);
                const uint8_t* p = out.data() + (static_cast<size_t>(row) * width + x) * 3;
                ASSERT_TRUE(p[0] == want.b && p[1] == want.g && p[2] == want.r)
                    << "width " << width << " row " << row << " x " << x;
            }
        }
    }
}

}  // namespace
