// The kit's own decoder must read the simulator's streams as ffmpeg does:
// its frame should equal ffmpeg's decoded planes put through the kit's
// colour conversion (gamma 1.1 luminance and table-driven chrominance).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/mpeg_api.h"
#include "ffmpeg_tool.h"
#include "sim/encoder/mpeg_encoder.h"

namespace tarn::sim {
namespace {

// What the three callbacks below read from. position never exceeds bytes.size(), and read_bytes
// relies on that when it subtracts.
struct Input {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// Works like fread: copies what is left when that is less than asked, and returns whole items
// only. With size 4, count 3 and 10 bytes left it copies 10 and returns 2, with position moved by
// 10.
int read_bytes(void* buffer, int size, int count, void* context) {
    auto* in = static_cast<Input*>(context);
    const std::size_t wanted = static_cast<std::size_t>(size) * static_cast<std::size_t>(count);
    const std::size_t n = std::min(wanted, in->bytes.size() - in->position);
    std::memcpy(buffer, in->bytes.data() + in->position, n);
    in->position += n;
    return size > 0 ? static_cast<int>(n / static_cast<std::size_t>(size)) : 0;
}
int get_byte(void* context) {
    auto* in = static_cast<Input*>(context);
    return in->position < in->bytes.size() ? in->bytes[in->position++] : -1;
}
// whence 1 moves from the current position; other values count from the start. The clamp keeps
// position within the bytes, and the new position is returned rather than a zero for success.
int seek(void* context, int offset, int whence) {
    auto* in = static_cast<Input*>(context);
    const long base = whence == 1 ? static_cast<long>(in->position) : 0;
    in->position = static_cast<std::size_t>(
        std::clamp<long>(base + offset, 0, static_cast<long>(in->bytes.size())));
    return static_cast<int>(in->position);
}

// The kit's full-size colour conversion, written out from its definition.
std::vector<std::uint8_t> kit_bgr(const Yuv420Picture& p) {
    const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int row = 0; row < p.height; ++row) {
        for (int col = 0; col < p.width; ++col) {
            const int y = p.y[static_cast<std::size_t>(row) * p.width + col];
            // One chroma sample serves a 2x2 square: with width 202, row 3 and column 5 use index
            // 1 x 101 + 2 = 103.
            const auto c = static_cast<std::size_t>(row / 2) * (p.width / 2) + col / 2;
            const int cb = p.cb[c] - 128, cr = p.cr[c] - 128;
            // The gamma curve brightens the middle tones: 128 becomes 136, while 0 and 255 stay.
            const int l = static_cast<int>(255.0 * std::pow(y / 255.0, 1.0 / 1.1));
            std::uint8_t* px = &out[(static_cast<std::size_t>(row) * p.width + col) * 3];
            px[0] = clamp(l + static_cast<int>(cb * 1.7734138972809665));
            // The two products are truncated separately before they are added; truncating their
            // sum could differ by one.
            px[1] = clamp(l + static_cast<int>(cr * -0.7136038186157518) +
                          static_cast<int>(cb * -0.34441087613293053));
            px[2] = clamp(l + static_cast<int>(cr * 1.4013377926421404));
        }
    }
    return out;
}

TEST(KitDecoder, ReadsTheStreamsAsFfmpegDoes) {
    // 202x118 does not divide into 16x16 macroblocks, so the decoder must also crop the padded
    // edge.
    for (const auto& [width, height] : {std::pair{352, 288}, std::pair{202, 118}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        test::TempDir dir;
        const auto source = test::ffmpeg_test_picture(width, height, dir);
        ASSERT_EQ(source.width, width) << "ffmpeg must be installed to run these tests";
        const auto stream = encode_mpeg1_intra(source, 3);
        // Both decoders read the same encoded stream, so what the encoder lost against source does
        // not count here.
        const auto theirs = test::ffmpeg_decode(stream, width, height, dir);
        ASSERT_EQ(theirs.width, width);

        // As the video control hands a frame over: the data, then an end code.
        Input input{stream};
        for (std::uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB7, 0xFF}) {
            input.bytes.push_back(b);
        }
        DecoderStream* decoder = mpeg_init(get_byte, read_bytes, seek, 24);
        ASSERT_NE(decoder, nullptr);
        const DecodeSettings settings{0, 23, 0};
        // Room for the larger size; the smaller picture has only 202 x 118 x 3 = 71508 bytes, so
        // the comparison runs over expected.size().
        std::vector<std::uint8_t> rgb(352 * 288 * 3);
        int out_width = 0, out_height = 0;
        ASSERT_EQ(mpeg_decode(decoder, &input, &settings, &out_width, &out_height, rgb.data()), 0);
        mpeg_exit(decoder);
        ASSERT_EQ(out_width, width);
        ASSERT_EQ(out_height, height);

        const auto expected = kit_bgr(theirs);
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(int{expected[i]} - int{rgb[i]}));
        }
        // One step of inverse-transform difference, through the gamma curve.
        EXPECT_LE(worst, 6);
    }
}

}  // namespace
}  // namespace tarn::sim
