// Behaviour of the exported calls on small streams built bit by bit.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/colour_convert.h"
#include "stream_builder.h"

// Drives the decoder through its exported C calls, mostly on synthetic pictures of one flat
// colour. flat_stream makes the input, decode runs it through mpeg_decode into a buffer filled
// with marker values, and expected_flat computes the wanted pixels with the decoder's own
// converter, so the tests judge parsing, sizes and control flow rather than colour arithmetic.
// Others step through a file, feed short reads or switch output modes. A stream may decode several
// inputs in turn and is released with mpeg_exit.
extern "C" int tarnvid_public_header_is_c(void);

namespace tarnvid_test {
namespace {

// Room for the largest picture used here, 352x288 at 3 bytes per pixel: 304128 bytes.
constexpr size_t kFrameBytes = 352 * 288 * 3;

// What a flat picture must look like, through the decoder's own conversion.
std::vector<uint8_t> expected_flat(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
    std::vector<uint8_t> yp(static_cast<size_t>(width * height), y);
    // The chrominance planes are larger than the converter needs; as all samples are equal, the
    // surplus does not matter.
    std::vector<uint8_t> cbp(static_cast<size_t>(width * height), cb);
    std::vector<uint8_t> crp(static_cast<size_t>(width * height), cr);
    std::vector<uint8_t> out(static_cast<size_t>(width * height * 3));
    // The converter reads tables that mpeg_init builds, so a caller must have created a stream
    // first.
    tarnvid_yuv420_to_bgr(yp.data(), cbp.data(), crp.data(), width, (width + 1) / 2, width, height,
                          out.data(), width * 3);
    return out;
}

// The picture is coded in whole macroblocks, rounded up: 344x240 becomes 22 by 15 of them, 352
// pixels wide, while the sequence header keeps the real size.
std::vector<uint8_t> flat_stream(int width, int height, int luma, int cb, int cr) {
    BitWriter w;
    put_sequence_header(w, {width, height, nullptr});
    put_flat_picture(w, (width + 15) / 16, (height + 15) / 16, luma, cb, cr);
    put_end(w);
    return w.bytes();
}

struct DecodeResult {
    int result;
    int width;
    int height;
    std::vector<uint8_t> rgb;
};

DecodeResult decode(DecoderStream* s, ByteSource& src) {
    // The size starts at -1 and the pixels at 0xAB, so a test can tell what the call wrote. The 16
    // extra bytes leave a marker behind even a full 352x288 picture.
    DecodeResult r{0, -1, -1, std::vector<uint8_t>(kFrameBytes + 16, 0xAB)};
    r.result = mpeg_decode(s, &src, &kBgrSettings, &r.width, &r.height, r.rgb.data());
    return r;
}

TEST(DecodeApi, PublicHeaderCompilesAsC) {
    // The C function returns output mode 23 plus the size of a pointer, so this value holds where
    // pointers take 8 bytes.
    EXPECT_EQ(tarnvid_public_header_is_c(), 23 + 8);
}

TEST(DecodeApi, FlatPicturesOfSeveralSizesComeOutPacked) {
    struct Case {
        int width, height, luma, cb, cr;
    };
    const Case cases[] = {{32, 32, 200, 90, 160},
                          {24, 16, 16, 16, 240},
                          {352, 288, 128, 128, 128},
                          {344, 240, 235, 240, 30}};
    DecoderStream* s = make_stream();
    ASSERT_NE(s, nullptr);
    // One stream takes the sizes in turn, so nothing of the previous picture may show in the next.
    // 24x16 is coded 32 pixels wide but must come out in rows of 72 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        ByteSource src{flat_stream(c.width, c.height, c.luma, c.cb, c.cr)};
        const DecodeResult r = decode(s, src);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        const auto expected = expected_flat(c.width, c.height, static_cast<uint8_t>(c.luma),
                                            static_cast<uint8_t>(c.cb), static_cast<uint8_t>(c.cr));
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), r.rgb.begin()));
        EXPECT_EQ(r.rgb[expected.size()], 0xAB) << "wrote past width x height x 3";
    }
    mpeg_exit(s);
}

TEST(DecodeApi, InputsWithoutAPictureFail) {
    DecoderStream* s = make_stream();
    BitWriter gop_first;
    gop_first.start_code(0xB8);
    gop_first.put(0, 25);
    put_end(gop_first);
    BitWriter header_only;
    put_sequence_header(header_only, {});
    // In order: a group header with no sequence header before it, a sequence header with no
    // picture after it, and an empty input.
    for (const auto& bytes : {gop_first.bytes(), header_only.bytes(), std::vector<uint8_t>{}}) {
        ByteSource src{bytes};
        const DecodeResult r = decode(s, src);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.width, -1) << "nothing may be written";
        EXPECT_EQ(r.rgb[0], 0xAB);
    }
    ByteSource src{header_only.bytes()};
    // mpeg_play differs from mpeg_decode here: the same header without a picture counts as
    // success.
    EXPECT_EQ(mpeg_play(s, &src, &kBgrSettings), 0);
    mpeg_exit(s);
}

TEST(DecodeApi, StartCodeBehindZeroBytesAndJunkIsFound) {
    DecoderStream* s = make_stream();
    // Two extra zeros make the input start 00 00 00 00 01, so a search must not discard the zeros
    // it has already seen when the third byte is not 1. The five junk bytes put the first start
    // code at an odd offset.
    for (std::vector<uint8_t> lead :
         {std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{9, 8, 7, 6, 5}}) {
        auto bytes = flat_stream(16, 16, 60, 128, 128);
        bytes.insert(bytes.begin(), lead.begin(), lead.end());
        ByteSource src{bytes};
        EXPECT_EQ(decode(s, src).result, 0);
    }
    mpeg_exit(s);
}

TEST(DecodeApi, ShortReadsGiveTheSamePicture) {
    // A callback that hands out a few bytes per call: fills must keep asking,
    // and start-code searches must step back across fills.
    const auto bytes = flat_stream(48, 32, 70, 100, 180);
    DecoderStream* s = make_stream();
    ByteSource whole{bytes};
    const DecodeResult reference = decode(s, whole);
    ASSERT_EQ(reference.result, 0);
    // Four-byte start codes get split between reads at varying places. The comparison covers the
    // whole buffer, markers included.
    for (size_t chunk : {1u, 3u, 5u, 7u}) {
        ByteSource src{bytes};
        src.chunk = chunk;
        const DecodeResult r = decode(s, src);
        ASSERT_EQ(r.result, 0) << chunk;
        EXPECT_TRUE(r.rgb == reference.rgb) << chunk;
    }
    mpeg_exit(s);
}

TEST(DecodeApi, FileStepsThroughPicturesAndStops) {
    // Two sequences back to back, each ended by an end code: stepping must
    // move past the first end code and finish with -1 for ever.
    auto bytes = flat_stream(32, 16, 40, 128, 128);
    const auto second = flat_stream(32, 16, 220, 128, 128);
    bytes.insert(bytes.end(), second.begin(), second.end());
    ByteSource src{bytes};
    DecoderStream* s = make_stream();
    // mpeg_file_decode takes no source argument, so src must stay alive for as long as the file is
    // being stepped.
    ASSERT_EQ(mpeg_file_init(s, ByteSource::get_byte, ByteSource::read_bytes, ByteSource::seek,
                             &src, &kBgrSettings),
              0);
    std::vector<uint8_t> rgb(kFrameBytes);
    int w = 0;
    int h = 0;
    std::vector<uint8_t> greens;
    int calls = 0;
    while (mpeg_file_decode(s, &kBgrSettings, &w, &h, rgb.data()) == 0) {
        // The bound turns a decoder that keeps returning 0 into a failure instead of a hang.
        ASSERT_LT(++calls, 20) << "file stepping does not end";
        greens.push_back(rgb[1]);
    }
    const auto dark = expected_flat(32, 16, 40, 128, 128)[1];
    const auto bright = expected_flat(32, 16, 220, 128, 128)[1];
    ASSERT_FALSE(greens.empty());
    // Only the first and last pictures are compared, by the green byte of their first pixel; how
    // many come in between is left open.
    EXPECT_EQ(greens.front(), dark);
    EXPECT_EQ(greens.back(), bright);
    // Taken after the loop has seen its first failure, so the two calls below must answer without
    // touching the source.
    const int reads = src.reads;
    EXPECT_EQ(mpeg_file_decode(s, &kBgrSettings, &w, &h, rgb.data()), -1);
    EXPECT_EQ(mpeg_file_play(s, &kBgrSettings), -1);
    EXPECT_EQ(src.reads, reads) << "no reads once the input is exhausted";
    mpeg_file_exit(s);
    mpeg_exit(s);
}

TEST(DecodeApi, TwentyFourBitsOrMoreOnly) {
    // The last argument is the bit depth: 16 is refused with a null stream, while 32 is accepted
    // and decodes.
    EXPECT_EQ(mpeg_init(ByteSource::get_byte, ByteSource::read_bytes, ByteSource::seek, 16),
              nullptr);
    DecoderStream* s =
        mpeg_init(ByteSource::get_byte, ByteSource::read_bytes, ByteSource::seek, 32);
    ASSERT_NE(s, nullptr);
    ByteSource src{flat_stream(16, 16, 90, 128, 128)};
    EXPECT_EQ(decode(s, src).result, 0);
    mpeg_exit(s);
}

}  // namespace
}  // namespace tarnvid_test

namespace tarnvid_test {
namespace {

TEST(DecodeApi, EveryOutputModeDecodesWithinItsBuffers) {
    // Modes without a full-size RGB image hand out their display image read as
    // full-size rows; what matters here is that each converter and the copy
    // stay inside their buffers (the sanitizer build checks).
    struct Mode {
        int32_t output_mode;
        int16_t variant;
    };
    // Pairs of output mode and variant. Mode 23 is tried with several variants, including a
    // negative one, and all of them must decode successfully.
    const Mode modes[] = {{5, 0},  {7, 0},  {16, 0}, {18, 0}, {19, 0}, {20, 0},
                          {21, 0}, {21, 1}, {23, 1}, {23, 2}, {0, 0},  {23, -7}};
    for (const Mode& m : modes) {
        // A new stream for each mode keeps buffers set up for one mode out of the next; the two
        // sizes within a mode do share one.
        DecoderStream* s = make_stream();
        const DecodeSettings settings = {0, m.output_mode, m.variant};
        for (auto [w, h] : {std::pair{352, 288}, std::pair{344, 240}}) {
            ByteSource src{flat_stream(w, h, 150, 90, 200)};
            // This buffer has no spare bytes, so with 352x288 even one byte too many lands outside
            // the allocation.
            std::vector<uint8_t> rgb(kFrameBytes);
            int width = 0;
            int height = 0;
            EXPECT_EQ(mpeg_decode(s, &src, &settings, &width, &height, rgb.data()), 0)
                << m.output_mode << "/" << m.variant;
            EXPECT_EQ(width, w);
        }
        mpeg_exit(s);
    }
}

}  // namespace
}  // namespace tarnvid_test
