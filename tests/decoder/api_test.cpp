// The exported calls' contract: what each hands out, when it refuses, what
// carries over between calls and what does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/decoder/decoder_harness.h"
#include "tests/decoder/reference_frames.h"
#include "tests/decoder/stream_builder.h"

namespace tarn::test {
namespace {

// A flat mid-grey picture: luminance 128 through gamma 1.1 is 136 in all
// three channels, so every byte of the frame must be 136.
constexpr uint8_t kGrey = 136;

bool all_bytes(const Frame& f, uint8_t v) {
    return !f.rgb.empty() &&
           std::all_of(f.rgb.begin(), f.rgb.end(), [v](uint8_t b) { return b == v; });
}

Bytes flat_input(int width, int height,
                 const std::function<void(StreamBuilder&)>& before_picture = {},
                 const std::function<void(StreamBuilder&)>& after_picture = {}) {
    StreamBuilder b;
    b.sequence_header(width, height);
    if (before_picture)
        before_picture(b);
    b.gop();
    b.flat_picture(width, height);
    if (after_picture)
        after_picture(b);
    b.frame_trailer();
    return b.bytes();
}

struct Accepted {
    const char* name;
    int width;
    int height;
    Bytes input;
};

void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

// Inputs that must all decode to the flat grey picture.
std::vector<Accepted> accepted_inputs() {
    std::vector<Accepted> cases;
    cases.push_back({"plain_cif", 352, 288, flat_input(352, 288)});
    cases.push_back({"qcif", 176, 144, flat_input(176, 144)});
    cases.push_back({"width_344_rows_packed", 344, 240, flat_input(344, 240)});
    cases.push_back({"odd_size_17x9", 17, 9, flat_input(17, 9)});
    {
        // 396 macroblocks in one slice: the parse step returns after 100 and
        // the next one carries on inside the slice.
        StreamBuilder b;
        b.sequence_header(352, 288);
        b.gop();
        b.flat_picture(352, 288, true);
        b.frame_trailer();
        cases.push_back({"one_slice_of_396_macroblocks", 352, 288, b.bytes()});
    }
    {
        Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x01, 0x00};
        Bytes in = flat_input(176, 144);
        in.insert(in.begin(), junk.begin(), junk.end());
        cases.push_back({"junk_before_sequence_header", 176, 144, in});
    }
    {
        Bytes in = flat_input(176, 144);
        // Junk, then 00 00 00 00 01 B3: the run of zeros is longer than a prefix.
        in.insert(in.begin(), {0x11, 0x22, 0x33, 0x44, 0x00, 0x00});
        cases.push_back({"extra_zeros_before_first_start_code_after_junk", 176, 144, in});
    }
    cases.push_back({"extension_and_user_data_after_sequence_header", 176, 144,
                     flat_input(176, 144, [](StreamBuilder& b) {
                         b.w.start_code(0xB5);
                         for (int i = 0; i < 1500; ++i)
                             b.w.put(0x5A, 8);  // longer than one 1 KiB block
                         b.w.start_code(0xB2);
                         b.w.put(0x42, 8);
                     })});
    cases.push_back({"stray_start_codes_after_the_picture", 176, 144,
                     flat_input(176, 144, {}, [](StreamBuilder& b) {
                         // Codes no header takes: reserved B0, B1, B6, an untaken
                         // user-data block and a packet start inside video.
                         for (uint8_t code : {0xB0, 0xB1, 0xB6, 0xB2, 0xE0}) {
                             b.w.start_code(code);
                             b.w.put(0x77, 8);
                         }
                     })});
    return cases;
}

class AcceptedInput : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedInput, DecodesToTheFlatPictureWithPackedRows) {
    const Accepted& c = GetParam();
    Decoder decoder;
    MemoryInput input(c.input);
    Frame frame;
    ASSERT_EQ(decoder.decode(input, frame), 0);
    EXPECT_EQ(frame.width, c.width);
    EXPECT_EQ(frame.height, c.height);
    EXPECT_TRUE(all_bytes(frame, kGrey));
    EXPECT_TRUE(decoder.guard_intact()) << "wrote past width * height * 3";
}

INSTANTIATE_TEST_SUITE_P(Inputs, AcceptedInput, ::testing::ValuesIn(accepted_inputs()),
                         [](const auto& p) { return std::string(p.param.name); });

struct Refused {
    const char* name;
    Bytes input;
    int play_result;  // mpeg_play on the same input
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Refused> refused_inputs() {
    std::vector<Refused> cases;
    {
        StreamBuilder b;  // a group and a whole picture, but no sequence header
        b.gop();
        b.flat_picture(176, 144);
        b.frame_trailer();
        cases.push_back({"group_start_code_first", b.bytes(), -1});
    }
    {
        StreamBuilder b;
        b.flat_picture(176, 144);
        b.frame_trailer();
        cases.push_back({"picture_start_code_first", b.bytes(), -1});
    }
    {
        StreamBuilder b;
        b.sequence_header(176, 144);
        b.frame_trailer();
        cases.push_back({"only_a_sequence_header", b.bytes(), 0});
    }
    {
        StreamBuilder b;
        b.sequence_header(353, 288);
        b.gop();
        b.flat_picture(352, 288);
        b.frame_trailer();
        cases.push_back({"width_353", b.bytes(), 0});
    }
    {
        StreamBuilder b;
        b.sequence_header(352, 289);
        b.gop();
        b.flat_picture(352, 288);
        b.frame_trailer();
        cases.push_back({"height_289", b.bytes(), 0});
    }
    cases.push_back({"empty_input", {}, -1});
    cases.push_back({"junk_without_any_start_code", Bytes(5000, 0x5C), -1});
    return cases;
}

class RefusedInput : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedInput, DecodeFailsAndWritesNothing) {
    const Refused& c = GetParam();
    Decoder decoder;
    MemoryInput input(c.input);
    Frame frame;
    EXPECT_EQ(decoder.decode(input, frame), -1);
    EXPECT_TRUE(decoder.untouched()) << "bytes were written into the frame buffer";
    EXPECT_EQ(decoder.last_width(), -7);
    EXPECT_EQ(decoder.last_height(), -7);

    MemoryInput again(c.input);
    DecodeSettings settings = bgr_settings();
    EXPECT_EQ(mpeg_play(decoder.get(), &again, &settings), c.play_result);

    // The stream is still usable afterwards.
    MemoryInput good(flat_input(176, 144));
    ASSERT_EQ(decoder.decode(good, frame), 0);
    EXPECT_TRUE(all_bytes(frame, kGrey));
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedInput, ::testing::ValuesIn(refused_inputs()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Play, DecodesWithoutHandingOutAndReportsSuccess) {
    Decoder decoder;
    MemoryInput input(flat_input(176, 144));
    DecodeSettings settings = bgr_settings();
    EXPECT_EQ(mpeg_play(decoder.get(), &input, &settings), 0);
    EXPECT_EQ(input.pos, input.data.size()) << "mpeg_play must consume the whole input";
}

// A picture after which no start code follows is never completed: the frame
// is what the picture's slot held before (zero in a fresh store), not stale
// memory from elsewhere and never more than the frame.
TEST(Decode, PictureWithoutFollowingStartCodeIsNotCompleted) {
    StreamBuilder b;
    b.sequence_header(176, 144);
    b.gop();
    b.flat_picture(176, 144);
    Decoder decoder;
    MemoryInput input(b.bytes());
    Frame frame;
    int result = decoder.decode(input, frame);
    ASSERT_TRUE(result == 0 || result == -1);
    if (result == 0) {
        EXPECT_TRUE(all_bytes(frame, 0) || all_bytes(frame, kGrey));
    }
    EXPECT_TRUE(decoder.guard_intact());
}

// Each mpeg_decode starts from the default intra matrix: a picture decoded
// after one whose sequence header loaded a matrix must come out exactly as
// on a fresh stream.
TEST(Decode, SecondCallStartsFromDefaultMatrix) {
    std::vector<Bytes> loaded = self_contained_pictures(read_file(fixture_path("qcif_matrix.m1v")));
    std::vector<Bytes> plain = self_contained_pictures(read_file(fixture_path("qcif_aq.m1v")));
    ASSERT_FALSE(loaded.empty());
    ASSERT_FALSE(plain.empty());

    Decoder fresh;
    MemoryInput a(plain[0]);
    Frame expected;
    ASSERT_EQ(fresh.decode(a, expected), 0);

    Decoder reused;
    MemoryInput b(loaded[0]), c(plain[0]);
    Frame first, second;
    ASSERT_EQ(reused.decode(b, first), 0);
    ASSERT_EQ(reused.decode(c, second), 0);
    EXPECT_TRUE(second.rgb == expected.rgb);
}

// A picture slot's display image outlives the call that filled it: an input
// whose picture never completes hands out what the slot held, and a
// converter that writes only part of the image leaves the rest as it was.
class DisplayImageAcrossCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        pictures = self_contained_pictures(read_file(fixture_path("cif_q4.m1v")));
        ASSERT_GE(pictures.size(), 2u);
        MemoryInput in(pictures[0]);
        ASSERT_EQ(decoder.decode(in, first), 0);
        ASSERT_EQ(first.rgb.size(), kFull);
    }

    // A picture with no start code after it: never completed.
    static Bytes unfinished_flat(int width, int height) {
        StreamBuilder b;
        b.sequence_header(width, height);
        b.gop();
        b.flat_picture(width, height);
        return b.bytes();
    }

    static constexpr size_t kFull = 352 * 288 * 3;
    Decoder decoder;
    std::vector<Bytes> pictures;
    Frame first;
};

TEST_F(DisplayImageAcrossCalls, UnfinishedPictureHandsOutTheSlotsLastFrame) {
    MemoryInput in(unfinished_flat(352, 288));
    Frame frame;
    ASSERT_EQ(decoder.decode(in, frame), 0);
    EXPECT_TRUE(frame.rgb == first.rgb);
}

TEST_F(DisplayImageAcrossCalls, SmallerUnfinishedPictureReadsTheSlotWithItsOwnRowLength) {
    MemoryInput in(unfinished_flat(176, 144));
    Frame frame;
    ASSERT_EQ(decoder.decode(in, frame), 0);
    ASSERT_EQ(frame.width, 176);
    EXPECT_TRUE(frame.rgb == Bytes(first.rgb.begin(), first.rgb.begin() + 176 * 144 * 3));
}

TEST_F(DisplayImageAcrossCalls, TwoBytesAPixelConverterLeavesTheRestOfTheSlot) {
    MemoryInput in(flat_input(352, 288));
    DecodeSettings yuyv{0, 7, 0};
    std::vector<uint8_t> out(kFull);
    int width = 0, height = 0;
    ASSERT_EQ(mpeg_decode(decoder.get(), &in, &yuyv, &width, &height, out.data()), 0);
    const size_t written = 352 * 288 * 2;
    EXPECT_TRUE(
        std::all_of(out.begin(), out.begin() + written, [](uint8_t b) { return b == 128; }));
    EXPECT_TRUE(std::equal(out.begin() + written, out.end(), first.rgb.begin() + written));

    // Back in the default output, a new picture fills the whole frame.
    MemoryInput next(pictures[1]);
    Frame frame;
    ASSERT_EQ(decoder.decode(next, frame), 0);
    Decoder fresh;
    MemoryInput again(pictures[1]);
    Frame expected;
    ASSERT_EQ(fresh.decode(again, expected), 0);
    EXPECT_TRUE(frame.rgb == expected.rgb);
}

// Callback sets distinguishable from the stream's own ones.
int file_calls = 0;
int file_get_byte(void* c) {
    return ++file_calls, MemoryInput::get_byte(c);
}
int file_read_bytes(void* b, int s, int n, void* c) {
    return ++file_calls, MemoryInput::read_bytes(b, s, n, c);
}
int file_seek(void* c, int o, int w) {
    return ++file_calls, MemoryInput::seek(c, o, w);
}

TEST(FileCalls, AfterExhaustionReturnMinusOneWithoutTouchingTheInput) {
    Decoder decoder;
    MemoryInput input(read_file(fixture_path("qcif_aq.m1v")));
    ASSERT_EQ(decoder.file_init(input), 0);
    Frame frame;
    int frames = 0;
    while (frames < 20 && decoder.file_decode(frame) == 0)
        ++frames;
    ASSERT_LT(frames, 20) << "mpeg_file_decode never returned -1";
    EXPECT_GE(frames, 3);
    const int calls = input.calls();
    const size_t pos = input.pos;
    DecodeSettings settings = bgr_settings();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decoder.file_decode(frame), -1);
        EXPECT_EQ(mpeg_file_play(decoder.get(), &settings), -1);
    }
    EXPECT_EQ(input.calls(), calls);
    EXPECT_EQ(input.pos, pos);
    decoder.file_exit();
}

TEST(FileCalls, PlayAdvancesLikeDecode) {
    Bytes stream = read_file(fixture_path("qcif_aq.m1v"));
    Decoder decoding, playing;
    MemoryInput a(stream), b(stream);
    bool ended = false;
    size_t frames = decoding.file_frames(a, 20, ended).size();
    ASSERT_TRUE(ended);
    ASSERT_EQ(playing.file_init(b), 0);
    DecodeSettings settings = bgr_settings();
    size_t plays = 0;
    while (plays < 20 && mpeg_file_play(playing.get(), &settings) == 0)
        ++plays;
    playing.file_exit();
    // mpeg_file_play has no null-picture failure, so it may count one more.
    EXPECT_GE(plays, frames);
    EXPECT_LE(plays, frames + 1);
}

TEST(FileCalls, ExitRestoresTheStreamsOwnCallbacks) {
    Decoder decoder;
    MemoryInput file(read_file(fixture_path("qcif_aq.m1v")));
    DecodeSettings settings = bgr_settings();
    file_calls = 0;
    ASSERT_EQ(
        mpeg_file_init(decoder.get(), file_get_byte, file_read_bytes, file_seek, &file, &settings),
        0);
    Frame frame;
    ASSERT_EQ(decoder.file_decode(frame), 0);
    decoder.file_exit();
    const int after_file = file_calls;
    EXPECT_GT(after_file, 0);

    MemoryInput own(flat_input(176, 144));
    ASSERT_EQ(decoder.decode(own, frame), 0);
    EXPECT_TRUE(all_bytes(frame, kGrey));
    EXPECT_EQ(file_calls, after_file) << "mpeg_decode still read through the file's callbacks";
    EXPECT_GT(own.read_calls, 0);
}

TEST(FileCalls, InitFailsOnInputThatDoesNotStartWithASequenceHeader) {
    StreamBuilder b;
    b.gop();
    b.flat_picture(176, 144);
    b.end_code();
    Decoder decoder;
    MemoryInput input(b.bytes());
    EXPECT_EQ(decoder.file_init(input), -1);
    decoder.file_exit();
}

}  // namespace
}  // namespace tarn::test
