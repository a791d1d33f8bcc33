/*
 * Sends pictures through encode_mpeg1_intra and has ffmpeg decode the stream, then compares the
 * planes with the source by PSNR. Further tests look at the encoder's output directly: the
 * sequence header, the absence of an end code, and the empty result for input outside its limits.
 * The decoding tests need an ffmpeg that runs; the others do not.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "ffmpeg_tool.h"
#include "sim/encoder/mpeg_encoder.h"

namespace tarn::sim {
namespace {

using test::ffmpeg_decode;
using test::psnr;
using test::TempDir;

struct Size {
    int width, height;
};

// Quality is compared plane by plane in YUV 4:2:0, against what ffmpeg decodes.
void expect_close(const Yuv420Picture& source, const Yuv420Picture& decoded, double minimum_db) {
    // An ASSERT in a helper leaves only the helper, so both callers make this their last step.
    // Stopping here keeps a failed decode from being reported as poor quality in three planes.
    ASSERT_EQ(decoded.width, source.width) << "ffmpeg did not decode the stream";
    const double y = psnr(source.y, decoded.y);
    const double cb = psnr(source.cb, decoded.cb);
    const double cr = psnr(source.cr, decoded.cr);
    std::printf("%dx%d PSNR Y %.2f Cb %.2f Cr %.2f dB\n", source.width, source.height, y, cb, cr);
    EXPECT_GE(y, minimum_db);
    EXPECT_GE(cb, minimum_db);
    EXPECT_GE(cr, minimum_db);
}

class FfmpegReadsTheStream : public ::testing::TestWithParam<Size> {};

TEST_P(FfmpegReadsTheStream, AtTheIntendedPicture) {
    const auto [width, height] = GetParam();
    TempDir dir;
    const auto source = test::ffmpeg_test_picture(width, height, dir);
    ASSERT_EQ(source.width, width) << "ffmpeg must be installed to run these tests";
    const auto stream = encode_mpeg1_intra(source, 2);
    ASSERT_FALSE(stream.empty());
    // 35 dB allows a mean square error of about 20.6, or roughly 4.5 steps per sample.
    expect_close(source, ffmpeg_decode(stream, width, height, dir), 35.0);
}

// 202x118 leaves partly filled macroblocks, and 2x2 has a single sample in each chroma plane.
INSTANTIATE_TEST_SUITE_P(Sizes, FfmpegReadsTheStream,
                         ::testing::Values(Size{352, 288}, Size{176, 144}, Size{202, 118},
                                           Size{2, 2}),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param.width) + "x" +
                                    std::to_string(param_info.param.height);
                         });

// One-pixel checks and stripes at the finest quantiser give AC levels far
// above 127, which only the escape with a 16-bit level can carry.
TEST(StrongEdges, SurviveTheEscapedLevels) {
    Yuv420Picture picture;
    picture.width = 176;
    picture.height = 144;
    picture.y.resize(176 * 144);
    picture.cb.resize(88 * 72);
    picture.cr.resize(88 * 72);
    for (int row = 0; row < 144; ++row) {
        for (int col = 0; col < 176; ++col) {
            // The left half is a one-pixel checkerboard, the right half vertical stripes two
            // pixels wide.
            const bool on = col < 88 ? ((row + col) % 2 == 0) : ((col / 2) % 2 == 0);
            picture.y[static_cast<std::size_t>(row * 176 + col)] = on ? 235 : 16;
        }
    }
    for (int i = 0; i < 88 * 72; ++i) {
        // Cb changes with each column, as the plane's width of 88 is even, and Cr with each row.
        picture.cb[static_cast<std::size_t>(i)] = (i % 2) != 0 ? 240 : 16;
        picture.cr[static_cast<std::size_t>(i)] = ((i / 88) % 2) != 0 ? 240 : 16;
    }
    TempDir dir;
    const auto stream = encode_mpeg1_intra(picture, 1);
    expect_close(picture, ffmpeg_decode(stream, 176, 144, dir), 35.0);
}

TEST(EncodeMpeg1Intra, StreamStartsWithItsHeadersAndEndsBeforeAnEndCode) {
    Yuv420Picture picture{176, 144, std::vector<std::uint8_t>(176 * 144, 90),
                          std::vector<std::uint8_t>(88 * 72, 128),
                          std::vector<std::uint8_t>(88 * 72, 128)};
    const auto stream = encode_mpeg1_intra(picture, 8, 5);
    // Guards the iterator arithmetic below, which needs 8 bytes at the front and 4 at the back.
    ASSERT_GE(stream.size(), 12U);
    // 176 is 0x0B0 and 144 is 0x090, packed as 0B 00 90.
    const std::vector<std::uint8_t> head(stream.begin(), stream.begin() + 8);
    // 00 00 01 B3, 176 and 144 in 12 bits each, square pels, rate code 5.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x15}));
    const std::vector<std::uint8_t> tail(stream.end() - 4, stream.end());
    EXPECT_NE(tail, (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}));
}

TEST(EncodeMpeg1Intra, RefusesPicturesOutsideItsLimits) {
    const auto make = [](int w, int h) {
        const auto luma = static_cast<std::size_t>(w > 0 && h > 0 ? w * h : 0);
        return Yuv420Picture{w, h, std::vector<std::uint8_t>(luma, 128),
                             std::vector<std::uint8_t>(luma / 4, 128),
                             std::vector<std::uint8_t>(luma / 4, 128)};
    };
    struct Case {
        const char* what;
        Yuv420Picture picture;
        int rate;
    };
    // 354 and 290 are even, so only the size limit can refuse them.
    Case cases[] = {
        {"too wide", make(354, 288), 3},  {"too tall", make(352, 290), 3},
        {"odd width", make(175, 144), 3}, {"odd height", make(176, 143), 3},
        {"empty", make(0, 0), 3},         {"rate code 0", make(16, 16), 0},
        {"rate code 9", make(16, 16), 9}, {"short planes", make(16, 16), 3},
    };
    // Index 7 is the short planes case, so the order of the array matters: its Cr drops from 64
    // samples to 10.
    cases[7].picture.cr.resize(10);
    for (const auto& c : cases) {
        EXPECT_TRUE(encode_mpeg1_intra(c.picture, 4, c.rate).empty()) << c.what;
    }
    EXPECT_FALSE(encode_mpeg1_intra(make(352, 288), 0).empty()) << "scale 0 is held to 1";
}

}  // namespace
}  // namespace tarn::sim
