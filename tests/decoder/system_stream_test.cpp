// The system-stream path: however the video is cut into packets and whatever
// else is multiplexed beside it, the frames equal those of the bare stream.
#include <gtest/gtest.h>

#include <string>

#include "tests/decoder/decoder_harness.h"
#include "tests/decoder/reference_frames.h"
#include "tests/decoder/stream_builder.h"
#include "tests/decoder/system_builder.h"

namespace tarn::test {
namespace {

const Bytes& elementary() {
    static const Bytes es = read_file(fixture_path("cif_q4.m1v"));
    return es;
}

const std::vector<Frame>& elementary_frames() {
    static const std::vector<Frame> frames = [] {
        Decoder decoder;
        MemoryInput input(elementary());
        bool ended = false;
        return decoder.file_frames(input, 20, ended);
    }();
    return frames;
}

struct Muxing {
    const char* name;
    std::function<Bytes()> make;
};

void PrintTo(const Muxing& m, std::ostream* os) {
    *os << m.name;
}

// The video without the elementary stream's final sequence end code, so that
// the system stream's end code is what completes the last picture.
Bytes mux(const std::vector<size_t>& sizes, PacketHeader header,
          const std::function<void(SystemBuilder&, size_t)>& between = {}) {
    Bytes video = elementary();
    const Bytes end = {0x00, 0x00, 0x01, 0xB7};
    if (video.size() > 4 && std::equal(end.begin(), end.end(), video.end() - 4))
        video.resize(video.size() - 4);
    SystemBuilder s;
    s.pack();
    s.system_header({0xC0, 0xE0, 0xE1, 0xBD});
    s.video(video, sizes, header, between);
    s.end_code();
    return s.bytes();
}

std::vector<Muxing> muxings() {
    const Bytes noise(1500, 0x00);  // zero bytes look like start-code prefixes
    return {
        {"packets_of_2048", [] { return mux({2048}, PacketHeader::plain); }},
        {"payloads_2001_and_2003_carry_bytes",
         [] {
             return mux({2001, 2003}, PacketHeader::pts);
         }},
        {"tiny_payloads",
         [] {
             return mux({1, 2, 3, 5, 7, 11}, PacketHeader::pts_dts);
         }},
        {"stuffing_std_and_both_stamps",
         [] { return mux({4093}, PacketHeader::stuffing_std_both); }},
        {"packets_longer_than_the_bit_buffer", [] { return mux({65000}, PacketHeader::plain); }},
        {"audio_private_padding_and_a_second_video_between",
         [noise] {
             return mux({3001}, PacketHeader::plain, [noise](SystemBuilder& s, size_t k) {
                 const uint8_t ids[] = {0xC0, 0xBD, 0xBE, 0xE1};
                 s.packet(ids[k % 4], noise);
             });
         }},
        {"pack_and_system_headers_repeated",
         [] {
             return mux({1777}, PacketHeader::pts, [](SystemBuilder& s, size_t k) {
                 if (k % 3 == 0) {
                     s.pack();
                     s.system_header({0xE0, 0xC0});
                 }
             });
         }},
    };
}

class SystemMuxing : public ::testing::TestWithParam<Muxing> {};

TEST_P(SystemMuxing, FramesEqualTheElementaryStreams) {
    const auto& reference = elementary_frames();
    ASSERT_GE(reference.size(), 4u);
    Decoder decoder;
    MemoryInput input(GetParam().make());
    bool ended = false;
    std::vector<Frame> frames = decoder.file_frames(input, 20, ended);
    ASSERT_TRUE(ended);
    ASSERT_EQ(frames.size(), reference.size());
    for (size_t k = 0; k < frames.size(); ++k)
        EXPECT_TRUE(frames[k].rgb == reference[k].rgb) << "frame " << k;
}

INSTANTIATE_TEST_SUITE_P(Muxings, SystemMuxing, ::testing::ValuesIn(muxings()),
                         [](const auto& p) { return std::string(p.param.name); });

Bytes flat_es() {
    StreamBuilder b;
    b.sequence_header(176, 144);
    b.gop();
    b.flat_picture(176, 144);
    b.end_code();
    return b.bytes();
}

Bytes flat_system(const std::vector<uint8_t>& listed, uint8_t video_id,
                  bool with_system_header = true) {
    SystemBuilder s;
    s.pack();
    if (with_system_header)
        s.system_header(listed);
    Bytes es = flat_es();
    s.packet(video_id, es);
    s.end_code();
    return s.bytes();
}

TEST(SystemStream, SelfContainedPictureDecodesThroughMpegDecode) {
    Decoder decoder;
    MemoryInput input(flat_system({0xE0, 0xC0}, 0xE0));
    Frame frame;
    ASSERT_EQ(decoder.decode(input, frame), 0);
    EXPECT_EQ(frame.width, 176);
    EXPECT_EQ(frame.height, 144);
    EXPECT_TRUE(
        std::all_of(frame.rgb.begin(), frame.rgb.end(), [](uint8_t v) { return v == 136; }));
}

// The selected video stream is the first one the stream's first system
// header names, for the life of the decoder stream.
TEST(SystemStream, VideoStreamChoiceOutlivesTheInput) {
    Decoder decoder;
    Frame frame;
    MemoryInput first(flat_system({0xE0}, 0xE0));
    ASSERT_EQ(decoder.decode(first, frame), 0);
    MemoryInput second(flat_system({0xE1}, 0xE1));
    EXPECT_EQ(decoder.decode(second, frame), -1);
    EXPECT_GT(second.seek_calls, 0) << "the 0xE1 packet should have been skipped with seek";
}

TEST(SystemStream, NothingDecodesWithoutAUsableSystemHeader) {
    for (bool rejected : {false, true}) {
        Decoder decoder;
        Frame frame;
        // 0x80 is no stream id a system header may list; it comes first, so no
        // video stream is chosen before the header is refused.
        MemoryInput input(rejected ? flat_system({0x80, 0xE0}, 0xE0)
                                   : flat_system({}, 0xE0, false));
        EXPECT_EQ(decoder.decode(input, frame), -1) << (rejected ? "rejected header" : "no header");
        EXPECT_TRUE(decoder.untouched());
    }
}

}  // namespace
}  // namespace tarn::test
