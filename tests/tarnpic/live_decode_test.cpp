/*
 * Decodes single JPEGs through the live path of the picture API and checks both the pixels and
 * what happens to the caller's outputs. A frame held in memory reaches the decoder through a
 * get-data callback, and results land in outputs pre-filled with marker values. Good pictures must
 * match TurboJPEG's decode byte for byte, with nothing written beyond the last row; refused or
 * broken ones must leave the markers as they were. Several tests reuse one handle over many
 * pictures, so state left by one call could show up in the next.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixtures.h"
#include "tarnpic/jpeg_api.h"

namespace tarnpic {
namespace {

using test::Bytes;
using test::LiveFrame;

constexpr std::size_t kFrameBytes = TARNPIC_MAX_WIDTH * TARNPIC_MAX_HEIGHT * 3;

// The caller's outputs, pre-filled so that any write to them shows.
struct Outputs {
    std::int32_t width = -7, height = -7;
    Bytes rgb = Bytes(kFrameBytes, 0xA5);
    bool untouched() const {
        return width == -7 && height == -7 &&
               std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t b) { return b == 0xA5; });
    }
};

// Giving just the get-data function makes this a live handle; without read and seek,
// jpeg_file_init refuses it, as BadCallsAreRefused checks.
TarnpicHandle live_handle() {
    return jpeg_init(nullptr, nullptr, nullptr, test::live_get_data);
}

int decode(TarnpicHandle handle, LiveFrame& frame, Outputs& out) {
    return jpeg_decode(handle, &frame, nullptr, &out.width, &out.height, out.rgb.data());
}

// Needs the size the decoder should produce, not the JPEG's own, since the reference is scaled to
// it. The pixels must sit packed at the front of the buffer: a 176 x 144 picture takes 76032
// bytes, and from there on 0xA5 must remain. The ASSERT ends just this helper, not the calling
// test.
void expect_matches_reference(const Bytes& jpeg, int width, int height, const Outputs& out) {
    const auto ref = test::turbojpeg_decode(jpeg, width, height);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(out.width, width);
    EXPECT_EQ(out.height, height);
    EXPECT_TRUE(std::equal(ref.bgr.begin(), ref.bgr.end(), out.rgb.begin()))
        << "pixels differ from TurboJPEG's own decode";
    // Only the picture's packed rows are written.
    EXPECT_TRUE(std::all_of(out.rgb.begin() + static_cast<std::ptrdiff_t>(ref.bgr.size()),
                            out.rgb.end(), [](std::uint8_t b) { return b == 0xA5; }));
}

struct FfmpegCase {
    int width, height;
    const char* pixel_format;
};

class FfmpegPictures : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegPictures, DecodeToTurboJpegsPixels) {
    const auto c = GetParam();
    test::TempDir dir;
    LiveFrame frame{test::ffmpeg_jpeg(c.width, c.height, c.pixel_format, dir)};
    ASSERT_FALSE(frame.data.empty()) << "ffmpeg must be installed to run these tests";
    Outputs out;
    ASSERT_EQ(decode(live_handle(), frame, out), TARNPIC_OK);
    expect_matches_reference(frame.data, c.width, c.height, out);
}

INSTANTIATE_TEST_SUITE_P(Variants, FfmpegPictures,
                         ::testing::Values(FfmpegCase{352, 288, "yuvj420p"},
                                           FfmpegCase{176, 144, "yuvj444p"},
                                           FfmpegCase{320, 240, "yuvj422p"},
                                           FfmpegCase{160, 120, "gray"}),
                         [](const auto& param_info) {
                             // gtest takes letters, digits and underscores in these names and
                             // wants them unique, so the parts are joined as 352x288_yuvj420p.
                             return std::to_string(param_info.param.width) + "x" +
                                    std::to_string(param_info.param.height) + "_" +
                                    param_info.param.pixel_format;
                         });

// ffmpeg's own decoder is an independent opinion on the same picture.
TEST(LiveDecode, AgreesWithFfmpegsDecoder) {
    test::TempDir dir;
    // With 4:4:4 colour there is no chroma to scale up, a step where decoders can differ visibly,
    // so a small limit per byte is enough.
    LiveFrame frame{test::ffmpeg_jpeg(352, 288, "yuvj444p", dir)};
    const auto jpeg_path = dir.path() / "in.jpg";
    const auto bgr_path = dir.path() / "out.bgr";
    test::write_file(jpeg_path, frame.data);
    ASSERT_TRUE(test::run_tool("ffmpeg", {"-i", jpeg_path.string(), "-f", "rawvideo", "-pix_fmt",
                                          "bgr24", bgr_path.string()}));
    const Bytes theirs = test::read_file(bgr_path);
    Outputs out;
    ASSERT_EQ(decode(live_handle(), frame, out), TARNPIC_OK);
    // 352 x 288 x 3 = 304128 bytes, the whole output buffer; the loop may therefore index both
    // arrays with one counter.
    ASSERT_EQ(theirs.size(), kFrameBytes);
    int worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        worst = std::max(worst, std::abs(int{theirs[i]} - int{out.rgb[i]}));
    }
    EXPECT_LE(worst, 8) << "colours differ from ffmpeg's decode";
}

struct SizeCase {
    int width, height;
    int expected_width, expected_height;  // 0: refused
    bool progressive = false;
};

TEST(LiveDecode, SizesAreKeptOrScaledToFitOrRefused) {
    // The expected size is the largest eighth of the original that fits 352 x 288, with fractions
    // rounded up: 400 x 100 at 7/8 is 350 x 87.5, hence 88 rows. One side over the limit is enough
    // for refusal: 2824 / 8 = 353.
    const SizeCase cases[] = {
        {161, 97, 161, 97},          // odd sizes, partial blocks
        {352, 288, 352, 288, true},  // progressive
        {1, 1, 1, 1},
        {704, 576, 352, 288},    // 1/2
        {1000, 800, 250, 200},   // 1/4: 3/8 would give 375 x 300
        {2816, 2304, 352, 288},  // 1/8
        {400, 100, 350, 88},     // 7/8
        {2824, 64, 0, 0},        // 353 wide even at 1/8
        {64, 2312, 0, 0},        // 289 tall even at 1/8
    };
    const TarnpicHandle handle = live_handle();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        LiveFrame frame{test::turbojpeg_picture(c.width, c.height, 1, c.progressive)};
        Outputs out;
        const int result = decode(handle, frame, out);
        if (c.expected_width == 0) {
            EXPECT_EQ(result, TARNPIC_TOO_LARGE);
            EXPECT_TRUE(out.untouched());
        } else {
            ASSERT_EQ(result, TARNPIC_OK);
            expect_matches_reference(frame.data, c.expected_width, c.expected_height, out);
        }
    }
}

TEST(LiveDecode, EveryTruncationFailsAndLeavesTheOutputs) {
    const Bytes whole = test::turbojpeg_picture(48, 32, 2);
    const TarnpicHandle handle = live_handle();
    // Starts at 1 because an empty frame has its own result, TARNPIC_NO_DATA. The last prefix
    // lacks just the final byte of the JPEG, and must still fail.
    for (std::size_t n = 1; n < whole.size(); ++n) {
        LiveFrame frame{Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))};
        Outputs out;
        ASSERT_NE(decode(handle, frame, out), TARNPIC_OK) << "prefix of " << n << " bytes";
        ASSERT_TRUE(out.untouched()) << "prefix of " << n << " bytes";
    }
    LiveFrame frame{whole};
    Outputs out;
    EXPECT_EQ(decode(handle, frame, out), TARNPIC_OK);
}

TEST(LiveDecode, CorruptPicturesNeverWriteOnFailure) {
    const Bytes whole = test::turbojpeg_picture(64, 48, 3);
    // A fixed seed repeats the same damage on each run, so a trial number in a failure message can
    // be replayed.
    std::mt19937 random(11);
    const TarnpicHandle handle = live_handle();
    int failures = 0;
    for (int trial = 0; trial < 300; ++trial) {
        LiveFrame frame{whole};
        for (int k = 0; k < 1 + trial % 4; ++k) {
            frame.data[random() % frame.data.size()] = static_cast<std::uint8_t>(random());
        }
        Outputs out;
        const int result = decode(handle, frame, out);
        if (result != TARNPIC_OK) {
            ++failures;
            ASSERT_TRUE(out.untouched()) << "trial " << trial;
        } else {
            ASSERT_LE(out.width, TARNPIC_MAX_WIDTH);
            ASSERT_LE(out.height, TARNPIC_MAX_HEIGHT);
        }
    }
    // Some damage may still decode, which is allowed; without a single failure the untouched check
    // above would have proved nothing.
    EXPECT_GT(failures, 0);
}

TEST(LiveDecode, BadCallsAreRefused) {
    LiveFrame frame{test::turbojpeg_picture(16, 16, 4)};
    LiveFrame empty{};
    Outputs out;
    const TarnpicHandle live = live_handle();
    const TarnpicHandle no_data = jpeg_init(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(live, 0U);
    ASSERT_NE(no_data, 0U);
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    // The calls run while the table is being built, in order, and share one set of outputs, so the
    // single check after the loop covers them all. The cases with a null width or buffer pass the
    // other outputs as real pointers, so that a partial write would show.
    const Case cases[] = {
        {"handle 0", decode(0, frame, out), TARNPIC_BAD_ARGUMENT},
        {"unknown handle", decode(live + 1000000, frame, out), TARNPIC_BAD_ARGUMENT},
        {"no get-data function", decode(no_data, frame, out), TARNPIC_BAD_ARGUMENT},
        {"no bytes", decode(live, empty, out), TARNPIC_NO_DATA},
        {"no width", jpeg_decode(live, &frame, nullptr, nullptr, &out.height, out.rgb.data()),
         TARNPIC_BAD_ARGUMENT},
        {"no buffer", jpeg_decode(live, &frame, nullptr, &out.width, &out.height, nullptr),
         TARNPIC_BAD_ARGUMENT},
        {"file calls on a bad handle", jpeg_file_init(0, nullptr), TARNPIC_BAD_ARGUMENT},
        {"file init without read and seek", jpeg_file_init(live, nullptr), TARNPIC_BAD_ARGUMENT},
        {"file exit on a bad handle", jpeg_file_exit(0), TARNPIC_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(decode(live, frame, out), TARNPIC_OK) << "the handle still works";
}

}  // namespace
}  // namespace tarnpic
