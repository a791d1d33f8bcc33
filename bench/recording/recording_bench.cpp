// Pictures recorded per second: the video control's recording path
// (StartSaveImage, then RecordFrame for each received frame, as every frame
// timer tick does) writing .mov and .mpg files, against plain write() calls
// of the same bytes, one per picture, into a file of the same folder. Both
// sides start a new file every kPicturesPerFile pictures so the files stay
// small. Goal: the control within 10% of the plain writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/rate_collector.h"
#include "sim/encoder/mpeg_encoder.h"
#include "sim/simulator.h"
#include "video/video_ctrl.h"

namespace {

namespace fs = std::filesystem;
constexpr int kWidth = 352, kHeight = 288;
constexpr int kDistinct = 25;  // one second of different pictures
constexpr int kPicturesPerFile = 500;

const fs::path& Folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tarn-bench-recording-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

std::vector<std::uint8_t> Pattern(int i) {
    return tarn::sim::render_test_pattern(kWidth, kHeight, static_cast<std::uint64_t>(i), "bench",
                                          "2026-12-22 18:00:00");
}

// Frame records as the receiver makes them, for one frame type.
std::vector<video::FrameRecordPtr> Frames(char type) {
    std::vector<video::FrameRecordPtr> frames;
    tjhandle tj = tjInitCompress();
    for (int i = 0; i < kDistinct; ++i) {
        const std::vector<std::uint8_t> rgb = Pattern(i);
        std::vector<std::uint8_t> data;
        if (type == video::kFrameTypeMpeg) {
            data = tarn::sim::encode_mpeg1_intra(
                tarn::sim::rgb_to_yuv420(rgb.data(), kWidth, kHeight), 4);
            data.insert(data.end(), video::kMpegFrameTrailer.begin(),
                        video::kMpegFrameTrailer.end());
        } else {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(tj, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90,
                        0);
            data.assign(jpeg, jpeg + size);
            tjFree(jpeg);
        }
        auto record = video::MakeFrameRecord(
            video::MakeValidFrameHeader(type, static_cast<std::uint32_t>(data.size())));
        std::copy(data.begin(), data.end(), record->data.begin());
        frames.push_back(std::move(record));
    }
    tjDestroy(tj);
    return frames;
}

void ThroughControl(benchmark::State& state, char type) {
    auto frames = Frames(type);
    video::CVideoCtrl ctrl;
    const std::string base =
        (Folder() / (type == video::kFrameTypeMpeg ? "ctl_mpg" : "ctl_mov")).string();
    const auto id = ctrl.GetIDOfName("StartSaveImage");
    auto start = [&] {
        std::vector<tarn::platform::Variant> args{tarn::platform::Variant::Text(base)};
        ctrl.Invoke(*id, tarn::platform::COleControl::InvokeKind::method, args);
    };
    start();
    std::int64_t written = 0, bytes = 0;
    std::uint64_t recorded = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        video::FrameRecord& f = *frames[i++ % frames.size()];
        ctrl.RecordFrame(f);
        bytes += f.length();
        if (++written % kPicturesPerFile == 0) {
            recorded += ctrl.FramesRecorded();
            start();  // finishes the file, the next frame opens a new one
        }
    }
    recorded += ctrl.FramesRecorded();
    const auto stop = ctrl.GetIDOfName("StopSaveImage");
    ctrl.Invoke(*stop, tarn::platform::COleControl::InvokeKind::method);
    if (recorded != static_cast<std::uint64_t>(written))
        state.SkipWithError("the control left pictures out");
    state.SetItemsProcessed(written);
    state.SetBytesProcessed(bytes);
}

// The same bytes (the .mpg loses its trailer's last three bytes to zeros in
// the control; the length is the same) with one write() per picture.
void PlainWrites(benchmark::State& state, char type) {
    auto frames = Frames(type);
    const std::string path =
        (Folder() / (type == video::kFrameTypeMpeg ? "plain.mpg" : "plain.mov")).string();
    auto open_file = [&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    int fd = open_file();
    std::int64_t written = 0, bytes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const video::FrameRecord& f = *frames[i++ % frames.size()];
        if (::write(fd, f.data.data(), f.length()) != static_cast<ssize_t>(f.length())) {
            state.SkipWithError("write failed");
            break;
        }
        bytes += f.length();
        if (++written % kPicturesPerFile == 0) {
            ::close(fd);
            fd = open_file();
        }
    }
    ::close(fd);
    state.SetItemsProcessed(written);
    state.SetBytesProcessed(bytes);
}

void BM_ControlMov(benchmark::State& s) {
    ThroughControl(s, video::kFrameTypeJpeg);
}
void BM_PlainMov(benchmark::State& s) {
    PlainWrites(s, video::kFrameTypeJpeg);
}
void BM_ControlMpg(benchmark::State& s) {
    ThroughControl(s, video::kFrameTypeMpeg);
}
void BM_PlainMpg(benchmark::State& s) {
    PlainWrites(s, video::kFrameTypeMpeg);
}

// Interleaved, repeated: the machine is shared, so each pair runs close in time.
BENCHMARK(BM_ControlMov)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_PlainMov)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ControlMpg)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_PlainMpg)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The figure: rounds of one whole file each (start, kPicturesPerFile
// pictures, finish) through the control and with plain writes, side by side,
// the side that goes first alternating, so both see the same machine and the
// same page-cache state; the median round of each side, and the median of
// the rounds' ratios (less noisy than the ratio of the medians).
struct Rates {
    double ours = 0, peer = 0, ratio = 0;
};
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
Rates Interleaved(char type, int rounds) {
    auto frames = Frames(type);
    video::CVideoCtrl ctrl;
    const std::string base = (Folder() / "round").string();
    const std::string plain = (Folder() / "round.plain").string();
    const auto start_id = *ctrl.GetIDOfName("StartSaveImage");
    const auto stop_id = *ctrl.GetIDOfName("StopSaveImage");
    using Clock = std::chrono::steady_clock;
    auto control_round = [&] {
        const auto t0 = Clock::now();
        std::vector<tarn::platform::Variant> args{tarn::platform::Variant::Text(base)};
        ctrl.Invoke(start_id, tarn::platform::COleControl::InvokeKind::method, args);
        for (int i = 0; i < kPicturesPerFile; ++i)
            ctrl.RecordFrame(*frames[static_cast<std::size_t>(i) % frames.size()]);
        ctrl.Invoke(stop_id, tarn::platform::COleControl::InvokeKind::method);
        return kPicturesPerFile / std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto plain_round = [&] {
        const auto t0 = Clock::now();
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (int i = 0; i < kPicturesPerFile; ++i) {
            const video::FrameRecord& f = *frames[static_cast<std::size_t>(i) % frames.size()];
            if (::write(fd, f.data.data(), f.length()) != static_cast<ssize_t>(f.length()))
                break;
        }
        ::close(fd);
        return kPicturesPerFile / std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<double> ours, peer, ratio;
    for (int r = 0; r < rounds; ++r) {
        double o = 0, p = 0;
        if (r % 2 == 0) {
            o = control_round();
            p = plain_round();
        } else {
            p = plain_round();
            o = control_round();
        }
        ours.push_back(o);
        peer.push_back(p);
        ratio.push_back(o / p);
    }
    return {Median(ours), Median(peer), Median(ratio)};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tarn::bench::RateCollector collector;
    collector.RunSelected();
    for (const char* kind : {"Mov", "Mpg"}) {
        const bool mov = kind[1] == 'o';
        const Rates r = Interleaved(mov ? video::kFrameTypeJpeg : video::kFrameTypeMpeg, 61);
        const double ours = r.ours;
        const double peer = r.peer;
        const std::string lower = mov ? "mov" : "mpg";
        std::printf(
            "%s: Google Benchmark medians: control %.0f, plain writes %.0f pictures/s; "
            "interleaved whole-file rounds: control %.0f, plain %.0f pictures/s\n",
            lower.c_str(), collector.items[std::string("BM_Control") + kind],
            collector.items[std::string("BM_Plain") + kind], ours, peer);
        std::printf("FIGURE recording.%s_pictures_per_s|%.0f|%.0f|%.2f|>= 0.90|pictures/s\n",
                    lower.c_str(), ours, peer, r.ratio);
        std::printf("RESULT recording.%s_pictures_per_s %.0f pictures/s\n", lower.c_str(), ours);
        std::printf("RESULT recording.plain_%s_pictures_per_s %.0f pictures/s\n", lower.c_str(),
                    peer);
    }
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    return 0;
}
