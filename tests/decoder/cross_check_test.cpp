// Every picture our decoder hands out must match what ffmpeg decodes from the
// same stream (both turned to BGR by our colour conversion) at >= 45 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "tests/decoder/decoder_harness.h"
#include "tests/decoder/reference_frames.h"

namespace tarn::test {
namespace {

constexpr double kMinPsnr = 45.0;

struct Fixture {
    const char* file;
    int width;
    int height;
};

void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.file;
}

const Fixture kElementary[] = {
    {"cif_q4.m1v", 352, 288},  {"qcif_q1_noise.m1v", 176, 144}, {"w344_q12.m1v", 344, 240},
    {"qcif_aq.m1v", 176, 144}, {"qcif_matrix.m1v", 176, 144},   {"crop_120x90_q6.m1v", 120, 90},
};
const Fixture kSystem[] = {{"cif_q4.mpg", 352, 288}};

class CrossCheck : public ::testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        path_ = fixture_path(GetParam().file);
        stream_ = read_file(path_);
        ASSERT_FALSE(stream_.empty()) << "missing fixture " << path_;
        reference_ = ffmpeg_reference(path_, GetParam().width, GetParam().height);
        // No skipping: without ffmpeg there is nothing to check against.
        ASSERT_TRUE(reference_.error.empty()) << reference_.error;
        ASSERT_FALSE(reference_.bgr.empty());
    }

    void check_size(const Frame& frame) {
        EXPECT_EQ(frame.width, GetParam().width);
        EXPECT_EQ(frame.height, GetParam().height);
        ASSERT_EQ(frame.rgb.size(), reference_.bgr[0].size());
    }

    Decoder decoder_;
    std::string path_;
    Bytes stream_;
    ReferenceFrames reference_;
};

// mpeg_file_* over the whole file, picture by picture, until -1. Reference
// pictures are handed out one step late, so a picture may be shown again
// before the next; none may be skipped and none may come out of order.
void check_file_path(Decoder& decoder, const Bytes& stream, size_t max_read,
                     const ReferenceFrames& reference, const char* label) {
    MemoryInput input(stream, max_read);
    const int limit = static_cast<int>(2 * reference.bgr.size() + 4);
    bool ended = false;
    std::vector<Frame> frames = decoder.file_frames(input, limit, ended);
    ASSERT_TRUE(ended) << "mpeg_file_decode did not return -1 within " << limit << " calls";
    ASSERT_FALSE(frames.empty());
    size_t shown = 0;
    double worst = 99.0;
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k].rgb.size(), reference.bgr[0].size()) << "frame " << k;
        double here = psnr(frames[k].rgb, reference.bgr[shown]);
        if (shown + 1 < reference.bgr.size()) {
            double next = psnr(frames[k].rgb, reference.bgr[shown + 1]);
            if (next > here) {
                ++shown;
                here = next;
            }
        }
        EXPECT_GE(here, kMinPsnr) << label << ": frame " << k << " (picture " << shown << ")";
        worst = std::min(worst, here);
    }
    EXPECT_EQ(shown + 1, reference.bgr.size()) << label << ": not every picture was handed out";
    std::printf("[ %s ] %s: %zu frames for %zu pictures, worst PSNR %.2f dB\n", label,
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), frames.size(),
                reference.bgr.size(), worst);
}

TEST_P(CrossCheck, FileCallsMatchFfmpegPictureByPicture) {
    check_file_path(decoder_, stream_, 0, reference_, "file");
}

// Elementary streams also go through the single-picture call and through
// short reads (system-stream packets are read whole: a short read ends them).
class ElementaryCrossCheck : public CrossCheck {};

TEST_P(ElementaryCrossCheck, FileCallsMatchFfmpegWhenInputArrivesInSmallReads) {
    // 4,096 bytes a read makes every picture straddle several buffer fills.
    check_file_path(decoder_, stream_, 4096, reference_, "file, 4 KiB reads");
}

TEST_P(ElementaryCrossCheck, EachSelfContainedPictureMatchesFfmpeg) {
    std::vector<Bytes> pictures = self_contained_pictures(stream_);
    ASSERT_EQ(pictures.size(), reference_.bgr.size());
    double worst = 99.0;
    // One stream for all of them, as the video control keeps one per session.
    for (size_t i = 0; i < pictures.size(); ++i) {
        MemoryInput input(pictures[i]);
        Frame frame;
        ASSERT_EQ(decoder_.decode(input, frame), 0) << "picture " << i;
        check_size(frame);
        EXPECT_TRUE(decoder_.guard_intact())
            << "picture " << i << ": wrote past width * height * 3";
        double here = psnr(frame.rgb, reference_.bgr[i]);
        EXPECT_GE(here, kMinPsnr) << "picture " << i;
        worst = std::min(worst, here);
    }
    std::printf("[ single ] %s: %zu pictures, worst PSNR %.2f dB\n", GetParam().file,
                pictures.size(), worst);
}

std::string fixture_name(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name = info.param.file;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Elementary, CrossCheck, ::testing::ValuesIn(kElementary), fixture_name);
INSTANTIATE_TEST_SUITE_P(System, CrossCheck, ::testing::ValuesIn(kSystem), fixture_name);
INSTANTIATE_TEST_SUITE_P(Elementary, ElementaryCrossCheck, ::testing::ValuesIn(kElementary),
                         fixture_name);

// The program stream carries cif_q4.m1v unchanged beside an audio track; the
// system path must yield byte-identical frames, the last one included (it is
// completed only by the system stream's end code).
TEST(SystemStream, YieldsTheSameFramesAsTheElementaryStream) {
    Bytes elementary = read_file(fixture_path("cif_q4.m1v"));
    Bytes system = read_file(fixture_path("cif_q4.mpg"));
    ASSERT_FALSE(elementary.empty());
    ASSERT_FALSE(system.empty());
    Decoder a, b;
    MemoryInput es(elementary), ps(system);
    bool es_ended = false, ps_ended = false;
    std::vector<Frame> from_es = a.file_frames(es, 20, es_ended);
    std::vector<Frame> from_ps = b.file_frames(ps, 20, ps_ended);
    ASSERT_TRUE(es_ended);
    ASSERT_TRUE(ps_ended);
    ASSERT_GE(from_es.size(), 4u);
    ASSERT_EQ(from_ps.size(), from_es.size());
    for (size_t k = 0; k < from_es.size(); ++k) {
        EXPECT_EQ(from_ps[k].width, 352);
        EXPECT_EQ(from_ps[k].height, 288);
        EXPECT_TRUE(from_ps[k].rgb == from_es[k].rgb) << "frame " << k << " differs";
    }
    // The audio packet is read and dropped, the padding packets skipped.
    EXPECT_GT(ps.seek_calls, 0);
}

}  // namespace
}  // namespace tarn::test
