// Hostile and broken input: the decoder must return a bounded result, stay
// inside its buffers (the sanitizer build checks that) and never write more
// than the frame it reports.
#include <gtest/gtest.h>

#include <string>

#include "tests/decoder/decoder_harness.h"
#include "tests/decoder/reference_frames.h"
#include "tests/decoder/stream_builder.h"
#include "tests/decoder/system_builder.h"

namespace tarn::test {
namespace {

// Runs `input` through mpeg_decode and through the file calls and checks
// that both stay bounded. Returns mpeg_decode's frame on success.
int decode_both_ways(const Bytes& input, Frame& frame) {
    // Each path gets its own decoder and its own input, so the file calls cannot lean on state
    // that mpeg_decode left behind. `frame` is meaningful only when the result is 0.
    Decoder decoder;
    MemoryInput once(input);
    int result = decoder.decode(once, frame);
    EXPECT_TRUE(result == 0 || result == -1) << result;
    EXPECT_TRUE(decoder.guard_intact()) << "wrote past the largest frame";
    if (result == 0) {
        EXPECT_GT(frame.width, 0);
        EXPECT_LE(frame.width, 352);
        EXPECT_GT(frame.height, 0);
        EXPECT_LE(frame.height, 288);
    }
    Decoder file_decoder;
    MemoryInput file(input);
    bool ended = false;
    // Each call makes progress by at least one start code or one fill.
    const int limit = static_cast<int>(input.size() / 3 + 16);
    // The limit grows with the input, 16 calls for an empty one and 1016 for 3000 bytes, so a
    // decoder that keeps returning without consuming anything fails the check below.
    file_decoder.file_frames(file, limit, ended);
    EXPECT_TRUE(ended) << "mpeg_file_decode did not reach -1 within " << limit << " calls";
    EXPECT_TRUE(file_decoder.guard_intact());
    return result;
}

std::vector<uint8_t> all_of_matrix(uint8_t v) {
    return std::vector<uint8_t>(64, v);
}

// The stream is built by a function, so it is made only when its test runs. `name` also becomes
// part of the test name and must be unique and made of letters, digits and underscores.
struct Hostile {
    const char* name;
    std::function<Bytes()> make;
};

void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.name;
}

// One picture whose every block is written by `block(b, n)`.
Bytes picture_of(int width, int height, const std::function<void(StreamBuilder&, int)>& block,
                 const std::vector<uint8_t>* matrix = nullptr, int quantizer = 31) {
    // Sizes round up to whole macroblocks: 176x144 gives 9 slices of 11 macroblocks, so `block` is
    // called 594 times. Within a macroblock, n is 0 to 3 for luminance and 4 or 5 for chrominance.
    StreamBuilder b;
    b.sequence_header(width, height, matrix);
    b.gop();
    b.picture(1);
    for (int row = 0; row < (height + 15) / 16; ++row) {
        b.slice(row + 1, quantizer);
        for (int col = 0; col < (width + 15) / 16; ++col) {
            b.macroblock_header();
            for (int n = 0; n < 6; ++n)
                block(b, n);
        }
    }
    b.frame_trailer();
    return b.bytes();
}

// A DC outside the MPEG-1 range; the differential bits are cut to the 16-bit
// window the decoder peeks, the rest stays in the stream.
std::function<void(StreamBuilder&, int)> dc_block(int size, bool ones) {
    // Captured by value because the returned function outlives this call. With size 11, all ones
    // is 2047, the largest differential of that size, and all zeros is the most negative, -2047.
    return [size, ones](StreamBuilder& b, int n) {
        b.dc_only_block(n, size, ones ? (1u << size) - 1 : 0u);
    };
}

// Escapes with the largest magnitudes at all 63 AC positions: with an
// all-255 matrix and quantiser 31 they overflow 16 bits many times over.
void escape_block(StreamBuilder& b, int n) {
    // The DC comes first, with size 11 and all bits set, so the block starts at an extreme before
    // any AC term is added.
    b.w.code(dc_size_code(n < 4, 11));
    b.w.put(0x7FF, 11);
    // A run of 0 moves on by one position per escape, so the 63 escapes fill the block exactly.
    // Signs alternate, +255 at even and -255 at odd positions. With matrix entry 255 and quantiser
    // 31, the standard's formula gives 2 * 255 * 31 * 255 / 16, about 251971, far above 32767.
    for (int i = 1; i < 64; ++i) {
        b.w.code("000001");
        b.w.put(0, 6);  // run 0
        if (i % 2 == 0) {
            b.w.put(0, 8);  // f = 0: level byte follows, 255
            b.w.put(255, 8);
        } else {
            b.w.put(128, 8);  // f = 128: level byte 1 gives -255
            b.w.put(1, 8);
        }
    }
    // End of block; no position is left for another coefficient.
    b.w.code("10");
}

std::vector<Hostile> hostile_inputs() {
    // Static because the cases run after this function has returned and still use its address; it
    // also lets the lambda below name it without a capture.
    static const std::vector<uint8_t> loud = all_of_matrix(255);
    std::vector<Hostile> cases = {
        {"dc_size_9_ones", [] { return picture_of(176, 144, dc_block(9, true)); }},
        {"dc_size_10_ones", [] { return picture_of(176, 144, dc_block(10, true)); }},
        {"dc_size_11_ones", [] { return picture_of(176, 144, dc_block(11, true)); }},
        {"dc_size_11_zeros", [] { return picture_of(176, 144, dc_block(11, false)); }},
        {"escape_levels_overflow_16_bits",
         [] { return picture_of(176, 144, escape_block, &loud, 31); }},
        {"escape_levels_default_matrix",
         [] { return picture_of(352, 288, escape_block, nullptr, 31); }},
        {"quantizer_zero",
         [] {
             // Zero is a forbidden quantiser scale in the standard. Only the first of the 99
             // macroblocks is written, so the picture also ends early.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.gop();
             b.picture(1);
             b.slice(1, 0);
             b.macroblock_header(0);
             for (int n = 0; n < 6; ++n)
                 escape_block(b, n);
             b.frame_trailer();
             return b.bytes();
         }},
        {"address_escapes_beyond_the_picture",
         [] {
             // The increments add up to 40 * 33 + 1 = 1321 in a picture of 99 macroblocks, so an
             // address used without a range check would land far outside the store.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.gop();
             b.picture(1);
             b.slice(1, 8);
             for (int i = 0; i < 40; ++i)
                 b.w.code("00000001000");  // escape: +33 each
             // The first 1 ends the address with an increment of 1, the second is the intra
             // macroblock type. Six valid blocks follow, so the address is the only thing wrong.
             b.w.code("1");
             b.w.code("1");
             for (int n = 0; n < 6; ++n)
                 b.dc_only_block(n, 0);
             b.frame_trailer();
             return b.bytes();
         }},
        {"slice_row_175_in_a_small_picture",
         [] {
             // A 32x32 picture has two macroblock rows, while 175 is the highest row a slice start
             // code can name.
             StreamBuilder b;
             b.sequence_header(32, 32);
             b.gop();
             b.picture(1);
             b.slice(175, 8);
             b.flat_macroblock();
             b.frame_trailer();
             return b.bytes();
         }},
        {"later_larger_sequence_header_same_input",
         [] {
             // The picture grows from 4 to 396 macroblocks within one input, with no trailer
             // between the two sequences.
             StreamBuilder b;
             b.sequence_header(32, 32);
             b.gop();
             b.flat_picture(32, 32);
             b.sequence_header(352, 288);
             b.gop();
             b.flat_picture(352, 288);
             b.frame_trailer();
             return b.bytes();
         }},
        {"predicted_pictures_before_and_after_an_intra_one",
         [] {
             // The first picture is predicted and has nothing to predict from. Type 1 is intra, 2
             // and 3 are predicted (P and B) and 4 is the DC-only D picture, so an intra picture
             // is met with other types on both sides.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.gop();
             for (int type : {2, 3, 1, 2, 3, 4}) {
                 b.picture(type);
                 b.slice(1, 8);
                 // Eleven macroblocks, each with address increment 1, fill one row of the 176-wide
                 // picture; the other eight rows are never coded.
                 for (int i = 0; i < 11; ++i) {
                     b.w.code("1");
                     b.w.code(type == 1 ? "1" : "001");  // P/B macroblock type bits
                     for (int n = 0; n < 6; ++n)
                         b.dc_only_block(n, 3, 5);
                 }
             }
             b.frame_trailer();
             return b.bytes();
         }},
        {"sequence_error_code_in_a_picture",
         [] {
             // B4 is the standard's sequence error code. It falls between two slices of one
             // picture, and each slice carries a single macroblock.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.gop();
             b.picture(1);
             b.slice(1, 8);
             b.flat_macroblock();
             b.w.start_code(0xB4);
             b.slice(2, 8);
             b.flat_macroblock();
             b.frame_trailer();
             return b.bytes();
         }},
        {"stray_start_codes_between_slices",
         [] {
             // All 99 macroblocks are present, but each slice is followed by a code that is no
             // slice: BA, the pack start code of system streams, after even row indexes and the
             // reserved B0 after odd ones.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.gop();
             b.picture(1);
             for (int row = 0; row < 9; ++row) {
                 b.slice(row + 1, 8);
                 for (int col = 0; col < 11; ++col)
                     b.flat_macroblock();
                 b.w.start_code(row % 2 ? 0xB0 : 0xBA);
             }
             b.frame_trailer();
             return b.bytes();
         }},
        {"user_data_larger_than_the_bit_buffer",
         [] {
             // The filler has no zero byte, so no start code can form inside it, and the search
             // for the next one has to cross all 150000 bytes before it meets the group header.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.w.start_code(0xB2);
             for (int i = 0; i < 150000; ++i)
                 b.w.put(0x55, 8);
             b.gop();
             b.flat_picture(176, 144);
             b.frame_trailer();
             return b.bytes();
         }},
        {"garbage_after_a_picture_header",
         [] {
             // The unsigned product wraps modulo 2^32, which is well defined, so these 9000 bytes
             // of noise are the same on every run. They follow a valid slice header and are
             // therefore read as macroblock data.
             StreamBuilder b;
             b.sequence_header(176, 144);
             b.gop();
             b.picture(1);
             b.slice(1, 8);
             for (int i = 0; i < 3000; ++i)
                 b.w.put(static_cast<uint32_t>(i * 2654435761u >> 7), 24);
             b.frame_trailer();
             return b.bytes();
         }},
    };
    return cases;
}

class HostileInput : public ::testing::TestWithParam<Hostile> {};

// Success and refusal both pass; the checks inside decode_both_ways are the whole test.
TEST_P(HostileInput, StaysBounded) {
    Frame frame;
    decode_both_ways(GetParam().make(), frame);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInput, ::testing::ValuesIn(hostile_inputs()),
                         [](const auto& p) { return std::string(p.param.name); });

// The picture store is sized by the first sequence header the stream meets;
// a later, larger sequence must either be refused or decode correctly, never
// into the smaller store.
TEST(Robustness, LargerSequenceOnAStreamSizedForASmallerOne) {
    // One decoder has to serve both streams: a fresh one would size its store for the large
    // picture and miss the case.
    Decoder decoder;
    Frame frame;
    StreamBuilder small;
    small.sequence_header(32, 32);
    small.gop();
    small.flat_picture(32, 32);
    small.frame_trailer();
    MemoryInput a(small.bytes());
    ASSERT_EQ(decoder.decode(a, frame), 0);

    StreamBuilder big;
    big.sequence_header(352, 288);
    big.gop();
    big.flat_picture(352, 288);
    big.frame_trailer();
    MemoryInput b(big.bytes());
    int result = decoder.decode(b, frame);
    ASSERT_TRUE(result == 0 || result == -1);
    EXPECT_TRUE(decoder.guard_intact());
    // Refusing is fine, but a result of 0 promises the full new size with the flat value in every
    // byte, so a picture decoded only in part fails.
    if (result == 0) {
        EXPECT_EQ(frame.width, 352);
        EXPECT_EQ(frame.height, 288);
        EXPECT_TRUE(
            std::all_of(frame.rgb.begin(), frame.rgb.end(), [](uint8_t v) { return v == 136; }));
    }
}

// Every prefix of one real picture, and of a small system stream, through
// both paths.
TEST(Robustness, TruncatedAtEveryOffset) {
    // at(0) throws when the fixture is absent or holds no picture, which fails the test instead of
    // reading past an empty vector.
    Bytes picture = self_contained_pictures(read_file(fixture_path("qcif_aq.m1v"))).at(0);
    ASSERT_GT(picture.size(), 8u);
    // Drops the 8 bytes that self_contained_pictures appended.
    picture.erase(picture.end() - 8, picture.end());  // the trailer would end it cleanly
    // Includes n = 0, an empty input, and n = size, the whole picture with no end code behind it.
    for (size_t n = 0; n <= picture.size(); ++n) {
        Bytes cut(picture.begin(), picture.begin() + static_cast<long>(n));
        Frame frame;
        decode_both_ways(cut, frame);
        // Failed expectations inside the helper do not stop the loop, so this ends it at the first
        // bad length and names the offset.
        if (::testing::Test::HasFailure())
            FAIL() << "at offset " << n;
    }
}

TEST(Robustness, SystemStreamTruncatedAtEveryOffset) {
    StreamBuilder b;
    b.sequence_header(48, 32);
    b.gop();
    b.flat_picture(48, 32);
    b.end_code();
    SystemBuilder s;
    s.pack();
    s.system_header({0xE0, 0xC0});
    // The small sizes 7 and 13 and the five-byte packets of audio stream C0 are there to break up
    // the video data, so cuts fall in pack, system and packet headers as well as in payload.
    s.video(b.bytes(), {7, 13}, PacketHeader::pts,
            [](SystemBuilder& sb, size_t) { sb.packet(0xC0, Bytes(5, 0x11)); });
    s.end_code();
    // Refers to bytes owned by `s`, which must outlive the loop.
    const Bytes& whole = s.bytes();
    for (size_t n = 0; n <= whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        Frame frame;
        decode_both_ways(cut, frame);
        if (::testing::Test::HasFailure())
            FAIL() << "at offset " << n;
    }
}

// Short reads of any multiple of four bytes must not change the picture.
TEST(Robustness, ReadSizeDoesNotChangeThePicture) {
    Bytes picture = self_contained_pictures(read_file(fixture_path("qcif_q1_noise.m1v"))).at(0);
    Decoder reference;
    // No read limit here, so this decode sets the picture that the split reads must reproduce.
    MemoryInput whole(picture);
    Frame expected;
    ASSERT_EQ(reference.decode(whole, expected), 0);
    // MemoryInput caps each read_bytes call at this many bytes and rounds down to whole items. The
    // sizes run from a single 32-bit word to 10000 bytes, so refills fall at many different places
    // in the stream.
    for (size_t read : {4u, 8u, 12u, 100u, 404u, 1000u, 4096u, 10000u}) {
        Decoder decoder;
        MemoryInput split(picture, read);
        Frame frame;
        ASSERT_EQ(decoder.decode(split, frame), 0) << read << "-byte reads";
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole frames.
        EXPECT_TRUE(frame.rgb == expected.rgb) << read << "-byte reads";
    }
}

struct Output {
    int bits_per_pixel;
    int output_mode;
    int variant;
};

// Output settings nobody uses: none may make the decoder read or write
// outside a buffer; the one the video control uses must be unaffected.
TEST(Robustness, EveryOutputSettingStaysInBounds) {
    // `expected` comes from a decoder with default settings and is the yardstick for the standard
    // outputs below.
    Bytes picture = self_contained_pictures(read_file(fixture_path("cif_q4.m1v"))).at(0);
    Frame expected;
    {
        Decoder d;
        MemoryInput in(picture);
        ASSERT_EQ(d.decode(in, expected), 0);
    }
    // Depths are varied with mode 23 and variant 0, then 11 modes with 4 variants each at 24 bits:
    // 6 + 44 = 50 settings in all.
    std::vector<Output> outputs;
    for (int bpp : {0, 3, 8, 16, 24, 32})
        outputs.push_back({bpp, 23, 0});
    for (int mode : {0, 5, 7, 16, 17, 18, 19, 20, 21, 23, 99})
        for (int variant : {0, 1, 2, -1})
            outputs.push_back({24, mode, variant});
    for (const Output& o : outputs) {
        Decoder decoder(o.bits_per_pixel);
        if (decoder.get() == nullptr) {
            // Refusing a depth the frame copy cannot serve is allowed; 24 and up
            // must be accepted.
            EXPECT_LT(o.bits_per_pixel, 24);
            continue;
        }
        // The last 4096 bytes lie beyond the largest frame and act as a guard zone. The marker
        // value is checked after each pass, and the buffer is shared by both.
        std::vector<uint8_t> out(kMaxFrameBytes + 4096, 0xA5);
        DecodeSettings settings{};
        settings.output_mode = o.output_mode;
        settings.conversion_variant = static_cast<int16_t>(o.variant);
        for (int pass = 0; pass < 2; ++pass) {  // mpeg_decode, then the file calls
            // A new input for each pass, since the first one leaves its read position advanced.
            MemoryInput in(picture);
            int w = 0, h = 0;
            // In the file pass a failed mpeg_file_init counts as -1, the same refusal mpeg_decode
            // can give.
            int result =
                pass == 0
                    ? mpeg_decode(decoder.get(), &in, &settings, &w, &h, out.data())
                    : (mpeg_file_init(decoder.get(), MemoryInput::get_byte, MemoryInput::read_bytes,
                                      MemoryInput::seek, &in, &settings) == 0
                           ? mpeg_file_decode(decoder.get(), &settings, &w, &h, out.data())
                           : -1);
            if (pass == 1)
                mpeg_file_exit(decoder.get());
            std::string what = "bpp " + std::to_string(o.bits_per_pixel) + " mode " +
                               std::to_string(o.output_mode) + " variant " +
                               std::to_string(o.variant) + (pass ? " (file)" : "");
            ASSERT_TRUE(result == 0 || result == -1) << what;
            // Only the guard zone is checked for every setting; what an unusual mode writes inside
            // the frame area is left open.
            for (size_t i = kMaxFrameBytes; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xA5) << what;
            // Depths of 24 and 32 with mode 21 or 23 and variant 0 must succeed and match the
            // default picture byte for byte, through both passes.
            bool standard = o.bits_per_pixel >= 24 &&
                            (o.output_mode == 23 || o.output_mode == 21) && o.variant == 0;
            if (standard) {
                ASSERT_EQ(result, 0) << what;
                ASSERT_EQ(w, 352);
                ASSERT_EQ(h, 288);
                EXPECT_TRUE(std::equal(expected.rgb.begin(), expected.rgb.end(), out.begin()))
                    << what;
            }
        }
    }
}

}  // namespace
}  // namespace tarn::test
