// Inputs at the edges: sizes that change, extreme coefficients, start codes
// nobody takes, predicted pictures, system streams cut into odd packets, and
// damaged streams, which must all end in a bounded, memory-safe way.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream_builder.h"

namespace tarnvid_test {
namespace {

constexpr size_t kFrameBytes = 352 * 288 * 3;

std::vector<uint8_t> flat_sequence(int width, int height, int luma, bool end = true) {
    BitWriter w;
    put_sequence_header(w, {width, height, nullptr});
    put_flat_picture(w, (width + 15) / 16, (height + 15) / 16, luma, 128, 128);
    if (end) {
        put_end(w);
    }
    return w.bytes();
}

struct Frame {
    int result = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kFrameBytes);
};

Frame decode_all(DecoderStream* s, const std::vector<uint8_t>& bytes) {
    ByteSource src{bytes};
    Frame f;
    f.result = mpeg_decode(s, &src, &kBgrSettings, &f.width, &f.height, f.rgb.data());
    return f;
}

// Every frame mpeg_file_decode hands out, with a bound on the calls.
std::vector<Frame> step_file(DecoderStream* s, const std::vector<uint8_t>& bytes,
                             int max_calls = 1000) {
    ByteSource src{bytes};
    std::vector<Frame> frames;
    if (mpeg_file_init(s, ByteSource::get_byte, ByteSource::read_bytes, ByteSource::seek, &src,
                       &kBgrSettings) == 0) {
        for (int i = 0; i < max_calls; ++i) {
            Frame f;
            f.result = mpeg_file_decode(s, &kBgrSettings, &f.width, &f.height, f.rgb.data());
            if (f.result != 0) {
                break;
            }
            frames.push_back(std::move(f));
        }
    }
    EXPECT_LT(frames.size(), static_cast<size_t>(max_calls)) << "file stepping did not end";
    mpeg_file_exit(s);
    return frames;
}

bool same_picture(const Frame& a, const Frame& b) {
    const size_t n = static_cast<size_t>(a.width * a.height * 3);
    return a.width == b.width && a.height == b.height &&
           std::equal(a.rgb.begin(), a.rgb.begin() + static_cast<long>(n), b.rgb.begin());
}

TEST(Robustness, ALaterLargerSequenceGetsALargerPictureStore) {
    DecoderStream* s = make_stream();
    DecoderStream* fresh = make_stream();
    ASSERT_EQ(decode_all(s, flat_sequence(16, 16, 50)).result, 0);
    const Frame big = decode_all(s, flat_sequence(352, 288, 210));
    ASSERT_EQ(big.result, 0);
    EXPECT_TRUE(same_picture(big, decode_all(fresh, flat_sequence(352, 288, 210))));

    // The same within one file: a small sequence, then a full-size one.
    auto file = flat_sequence(32, 16, 50);
    const auto second = flat_sequence(352, 288, 210);
    file.insert(file.end(), second.begin(), second.end());
    const auto frames = step_file(s, file);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(same_picture(frames.back(), big));
    mpeg_exit(s);
    mpeg_exit(fresh);
}

TEST(Robustness, ExtremeDcAndCoefficientsSaturate) {
    // DC sizes 11 (luminance) and 11 (chrominance) with the largest
    // differentials, and blocks of 63 escaped coefficients at the largest
    // levels under quantiser 31 and a matrix of 255s.
    uint8_t matrix[64];
    std::fill(matrix, matrix + 64, 255);
    BitWriter w;
    put_sequence_header(w, {16, 16, matrix});
    put_picture_header(w);
    put_slice_header(w, 1, 31);
    w.put(1, 1);
    w.put(1, 1);
    for (int n = 0; n < 6; ++n) {
        const bool luma = n < 4;
        const DcCode size11 = luma ? kLumaDc[11] : kChromaDc[11];
        w.put(size11.code, size11.length);
        w.put(n % 2 == 0 ? 0x7FF : 0x000, 11);  // +2047 or -2047
        for (int i = 0; i < 63; ++i) {
            put_escape(w, 0, (i + n) % 2 == 0 ? 255 : -255);
        }
        w.put(0b10, 2);
    }
    put_end(w);
    DecoderStream* s = make_stream();
    const Frame f = decode_all(s, w.bytes());
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.width, 16);
    mpeg_exit(s);
}

TEST(Robustness, StartCodesNoHeaderTakesAreSkipped) {
    BitWriter w;
    put_sequence_header(w, {32, 16, nullptr});
    w.start_code(0xB2);  // user data, then an extension: only the first is taken
    w.raw({'u', 's', 'e', 'r'});
    w.start_code(0xB5);
    w.raw({1, 2, 3});
    put_flat_picture(w, 2, 1, 180, 128, 128);
    w.start_code(0xB0);  // reserved
    w.start_code(0xB6);  // reserved
    w.start_code(0xBA);  // a pack start inside a video stream
    w.raw({0x21, 0, 1, 0, 1, 0x80, 0, 1});
    put_end(w);
    DecoderStream* s = make_stream();
    const Frame f = decode_all(s, w.bytes());
    ASSERT_EQ(f.result, 0);
    EXPECT_TRUE(same_picture(f, decode_all(s, flat_sequence(32, 16, 180))));
    EXPECT_FALSE(step_file(s, w.bytes()).empty());
    mpeg_exit(s);
}

TEST(Robustness, PredictedPicturesRepeatTheReference) {
    BitWriter w;
    put_sequence_header(w, {32, 32, nullptr});
    put_flat_picture(w, 2, 2, 200, 128, 128);
    for (int p = 0; p < 2; ++p) {
        put_picture_header(w, p == 0 ? 2 : 3);
        put_slice_header(w, 1, 8);
        for (int i = 0; i < 40; ++i) {
            w.put(0x5A5, 11);  // not intra data
        }
    }
    put_end(w);
    DecoderStream* s = make_stream();
    const Frame intra = decode_all(s, flat_sequence(32, 32, 200));
    const auto frames = step_file(s, w.bytes());
    ASSERT_GE(frames.size(), 3u);
    for (const Frame& f : frames) {
        EXPECT_TRUE(same_picture(f, intra));
    }
    mpeg_exit(s);
}

// A system stream around `video`: pack and system headers, video packets of
// the given sizes (cycled) with the various packet header forms, audio,
// padding and a second video stream in between.
std::vector<uint8_t> system_stream(const std::vector<uint8_t>& video, std::vector<int> sizes,
                                   uint8_t listed_video = 0xE0) {
    std::vector<uint8_t> out = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};
    const std::vector<uint8_t> system_header = {0,    0,    1,    0xBB, 0,    15,           0x80,
                                                0,    1,    0x04, 0xE1, 0xFF, listed_video, 0xE0,
                                                0x20, 0xE1, 0xE0, 0x20, 0xC0, 0xC0,         0x20};
    out.insert(out.end(), system_header.begin(), system_header.end());
    auto packet = [&out](uint8_t id, const std::vector<uint8_t>& header, const uint8_t* data,
                         size_t n) {
        const size_t length = header.size() + n;
        out.insert(out.end(),
                   {0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), data, data + n);
    };
    const std::vector<std::vector<uint8_t>> headers = {
        {0x0F},
        {0xFF, 0xFF, 0x40, 0x20, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1},  // 14 bytes
        {0x21, 0, 1, 0, 1}};
    std::mt19937 rng(3);
    std::vector<uint8_t> noise(300);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(rng() | 0x80);  // never a start code
    }
    size_t at = 0;
    for (size_t k = 0; at < video.size(); ++k) {
        const size_t n = std::min(video.size() - at, static_cast<size_t>(sizes[k % sizes.size()]));
        packet(0xE0, headers[k % headers.size()], video.data() + at, n);
        at += n;
        packet(0xE0, headers[1], nullptr, 0);  // a header that fills its packet
        packet(0xC0, headers[0], noise.data(), 1 + k % 200);
        packet(0xE1, headers[0], noise.data(), 50);
        packet(0xBE, {}, noise.data(), 20);
        if (k % 5 == 0) {
            out.insert(out.end(), {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1});
        }
    }
    out.insert(out.end(), {0, 0, 1, 0xB9});
    return out;
}

TEST(Robustness, SystemStreamsGiveTheElementaryPictures) {
    const auto video = flat_sequence(48, 32, 90, false);
    DecoderStream* reference_stream = make_stream();
    auto with_end = video;
    with_end.insert(with_end.end(), {0, 0, 1, 0xB7});
    const Frame reference = decode_all(reference_stream, with_end);
    ASSERT_EQ(reference.result, 0);
    for (const auto& sizes :
         {std::vector<int>{2001, 2003}, std::vector<int>{1, 2, 3, 5, 7}, std::vector<int>{65000}}) {
        DecoderStream* s = make_stream();
        const auto system = system_stream(video, sizes);
        const Frame f = decode_all(s, system);
        ASSERT_EQ(f.result, 0) << sizes[0];
        EXPECT_TRUE(same_picture(f, reference)) << sizes[0];
        const auto frames = step_file(s, system);
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(same_picture(frames.back(), reference));
        // The video stream id is the first one the stream ever saw listed: a
        // later input whose header lists 0xE1 first still decodes 0xE0.
        EXPECT_EQ(decode_all(s, system_stream(video, sizes, 0xE1)).result, 0);
        mpeg_exit(s);
    }
    {
        // A stream that first lists 0xE1 decodes the (noise) packets of 0xE1
        // and never 0xE0.
        DecoderStream* s = make_stream();
        EXPECT_EQ(decode_all(s, system_stream(video, {500}, 0xE1)).result, -1);
        mpeg_exit(s);
    }
    mpeg_exit(reference_stream);
}

TEST(Robustness, DamagedStreamsEndSafely) {
    // A picture with real AC data, then random damage: every decode must end
    // (the sanitizer build checks every access).
    BitWriter w;
    put_sequence_header(w, {64, 48, nullptr});
    put_picture_header(w);
    for (int row = 0; row < 3; ++row) {
        put_slice_header(w, row + 1, 5);
        for (int col = 0; col < 4; ++col) {
            w.put(1, 1);
            w.put(1, 1);
            for (int n = 0; n < 6; ++n) {
                put_dc(w, n < 4, (row * 7 + col * 3 + n) % 9 - 4);
                w.put(0b0101, 4);  // run 2, level 1
                w.put(n & 1, 1);
                w.put(0b0000110, 7);  // run 0, level 4
                w.put(0, 1);
                w.put(0b10, 2);
            }
        }
    }
    put_end(w);
    const auto clean = w.bytes();
    DecoderStream* s = make_stream();
    ASSERT_EQ(decode_all(s, clean).result, 0);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        auto bytes = clean;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
                case 0:
                    bytes[at] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 2:
                    bytes.resize(std::max<size_t>(at, 4));
                    break;
                default:
                    bytes.insert(bytes.begin() + static_cast<long>(at),
                                 {0, 0, 1, static_cast<uint8_t>(rng())});
                    break;
            }
        }
        decode_all(s, bytes);
        step_file(s, bytes);
    }
    mpeg_exit(s);
}

}  // namespace
}  // namespace tarnvid_test
