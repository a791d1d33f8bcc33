// Live path: from the send time in a frame's header to the picture painted
// into the video control's window, on loopback against the simulator's
// 25 pictures a second of CIF MPEG-1 (camera 2). The peer in the same run
// reads the same stream on a bare socket and decodes each frame with
// libavcodec as soon as it is whole: the least any client can take.
// Goal: no frame dropped, median under one timer period (10 ms) plus the
// decode time of one picture.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/live/live_support.h"
#include "bench/live/watched_control.h"
#include "decoder/mpeg_api.h"

namespace {

using namespace std::chrono_literals;
using tarn::bench::FrameStamp;

constexpr int kCamera = 2;  // CIF MPEG-1
constexpr auto kWarmup = 1s;

std::chrono::seconds MeasureTime() {
    const char* s = std::getenv("TARN_BENCH_LIVE_SECONDS");
    return std::chrono::seconds(s ? std::max(2, std::atoi(s)) : 10);
}

struct Run {
    std::vector<double> latencies_ms;
    std::uint64_t dropped = 0;
    std::size_t shown = 0;
};

// The wait for the next 10 ms tick depends on where the simulator's 40 ms
// frame schedule falls between ticks, and stays put for a whole session, so
// the measurement is split into sessions whose streams start at random
// points and their latencies are pooled. Both schedules still tend to count
// from the START exchange (the control's timer from ACKSTART, the
// simulator's frame loop from the session's start), so frames mostly land
// just after a tick and wait most of a period: the median here is close to
// the worst phase, not the average one.
constexpr int kSessions = 8;

Run OurControl(const std::string& address) {
    Run run;
    auto& loop = tarn::platform::EventLoop::current();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> offset_ms(0, 39);
    const auto each =
        std::chrono::duration_cast<std::chrono::milliseconds>(MeasureTime()) / kSessions;
    for (int session = 0; session < kSessions; ++session) {
        tarn::bench::WatchedControl watched(352, 288);
        if (!watched.Connect(address, kCamera) ||
            !loop.run_until([&] { return watched.LoggedIn(); }, 10s)) {
            std::fprintf(stderr, "the video control could not log in to %s\n", address.c_str());
            return run;
        }
        loop.run_for(std::chrono::milliseconds(offset_ms(rng)));
        watched.Call("LiveStart");
        loop.run_for(kWarmup / 2);
        watched.Measure(true);
        loop.run_for(each);
        watched.Measure(false);
        run.latencies_ms.insert(run.latencies_ms.end(), watched.LatenciesMs().begin(),
                                watched.LatenciesMs().end());
        run.dropped += watched.Gaps();
        run.shown += watched.Sequences().size();
        watched.Call("Close");
    }
    return run;
}

// Also keeps a few frames, to time both decoders on them afterwards.
Run BareSocketAndLibavcodec(const std::string& address,
                            std::vector<std::vector<std::uint8_t>>& kept) {
    Run run;
    tarn::bench::PeerStream stream(address, kCamera);
    if (!stream.ok()) {
        std::fprintf(stderr, "the bare-socket peer could not start a stream on %s\n",
                     address.c_str());
        return run;
    }
    tarn::bench::AvDecoder decoder;
    std::vector<std::uint8_t> bgr(352 * 288 * 3);
    const auto start = std::chrono::steady_clock::now();
    const auto from = start + kWarmup;
    const auto until = from + MeasureTime();
    std::int64_t last_sequence = -1;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{stream.frame_fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        const bool open = stream.ReadReady([&](const tarn::bench::PeerStream::Frame& f) {
            if (!decoder.Decode(f.data, bgr.data()))
                return;
            const FrameStamp stamp = tarn::bench::StampOfWire(f.header);
            if (std::chrono::steady_clock::now() < from)
                return;
            run.latencies_ms.push_back(
                static_cast<double>(tarn::bench::NowMicros() - stamp.send_us) / 1000.0);
            if (last_sequence >= 0 && stamp.sequence > last_sequence + 1)
                run.dropped += stamp.sequence - static_cast<std::uint32_t>(last_sequence) - 1;
            last_sequence = stamp.sequence;
            ++run.shown;
            if (kept.size() < 50)
                kept.emplace_back(f.data.begin(), f.data.end());
        });
        if (!open)
            break;
    }
    return run;
}

// Median milliseconds per picture of our decoder, as the control calls it
// (one mpeg_decode per frame, the eight trailer bytes appended).
struct Input {
    const std::vector<std::uint8_t>* data;
    std::size_t pos;
};
int GetByte(void* c) {
    auto* in = static_cast<Input*>(c);
    return in->pos < in->data->size() ? (*in->data)[in->pos++] : -1;
}
int ReadBytes(void* buffer, int size, int count, void* c) {
    auto* in = static_cast<Input*>(c);
    const std::size_t n = std::min(static_cast<std::size_t>(size) * static_cast<std::size_t>(count),
                                   in->data->size() - in->pos);
    std::memcpy(buffer, in->data->data() + in->pos, n);
    in->pos += n;
    return size > 0 ? static_cast<int>(n) / size : 0;
}
int Seek(void* c, int offset, int origin) {
    auto* in = static_cast<Input*>(c);
    const long base = origin == 1 ? static_cast<long>(in->pos) : 0;
    in->pos = static_cast<std::size_t>(
        std::clamp<long>(base + offset, 0, static_cast<long>(in->data->size())));
    return static_cast<int>(in->pos);
}

template <class F>
double MedianMs(const std::vector<std::vector<std::uint8_t>>& frames, F&& decode) {
    std::vector<double> ms;
    for (int round = 0; round < 5; ++round)
        for (const auto& f : frames) {
            const auto t0 = std::chrono::steady_clock::now();
            decode(f);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    return tarn::bench::Percentile(ms, 50);
}

}  // namespace

int main() {
    tarn::bench::SimProcess sim({});
    if (!sim.ok()) {
        std::fprintf(stderr, "cannot start the simulator\n");
        return 1;
    }
    std::printf(
        "simulator on %s:1600, camera %d (CIF MPEG-1, 25/s), %lld s measured each side"
        " (ours in %d sessions)\n",
        sim.address().c_str(), kCamera, static_cast<long long>(MeasureTime().count()), kSessions);
    const Run ours = OurControl(sim.address());
    std::vector<std::vector<std::uint8_t>> kept;
    const Run peer = BareSocketAndLibavcodec(sim.address(), kept);
    if (ours.shown == 0 || peer.shown == 0 || kept.empty()) {
        std::fprintf(stderr, "no pictures measured (ours %zu, peer %zu)\n", ours.shown, peer.shown);
        return 1;
    }

    std::vector<std::vector<std::uint8_t>> with_trailer = kept;
    for (auto& f : with_trailer)
        f.insert(f.end(), video::kMpegFrameTrailer.begin(), video::kMpegFrameTrailer.end());
    DecoderStream* stream = mpeg_init(GetByte, ReadBytes, Seek, 24);
    DecodeSettings settings{0, 23, 0};
    std::vector<std::uint8_t> bgr(352 * 288 * 3);
    int w = 0, h = 0;
    const double our_decode = MedianMs(with_trailer, [&](const std::vector<std::uint8_t>& f) {
        Input in{&f, 0};
        mpeg_decode(stream, &in, &settings, &w, &h, bgr.data());
    });
    mpeg_exit(stream);
    tarn::bench::AvDecoder av;
    const double av_decode =
        MedianMs(kept, [&](const std::vector<std::uint8_t>& f) { av.Decode(f, bgr.data()); });

    const double our_median = tarn::bench::Percentile(ours.latencies_ms, 50);
    const double peer_median = tarn::bench::Percentile(peer.latencies_ms, 50);
    const double our_p99 = tarn::bench::Percentile(ours.latencies_ms, 99);
    const double peer_p99 = tarn::bench::Percentile(peer.latencies_ms, 99);
    std::printf("ours: %zu pictures painted, %llu dropped; peer: %zu decoded, %llu dropped\n",
                ours.shown, static_cast<unsigned long long>(ours.dropped), peer.shown,
                static_cast<unsigned long long>(peer.dropped));
    std::printf("latency ours: min %.2f, 10th %.2f, 90th %.2f, max %.2f ms\n",
                tarn::bench::Percentile(ours.latencies_ms, 0),
                tarn::bench::Percentile(ours.latencies_ms, 10),
                tarn::bench::Percentile(ours.latencies_ms, 90),
                tarn::bench::Percentile(ours.latencies_ms, 100));
    std::printf("decode time per picture: ours %.2f ms, libavcodec+swscale %.2f ms\n", our_decode,
                av_decode);
    char goal[64];
    std::snprintf(goal, sizeof goal, "< %.2f (10 + decode)", 10.0 + our_decode);
    tarn::bench::PrintFigure("live.latency_median", our_median, peer_median,
                             our_median / peer_median, goal, "ms");
    tarn::bench::PrintFigure("live.latency_p99", our_p99, peer_p99, our_p99 / peer_p99, "-", "ms");
    tarn::bench::PrintFigure("live.frames_dropped", static_cast<double>(ours.dropped),
                             static_cast<double>(peer.dropped), 0, "0", "frames");
    std::printf("RESULT live.latency_median_ms %.2f ms\n", our_median);
    std::printf("RESULT live.latency_p99_ms %.2f ms\n", our_p99);
    std::printf("RESULT live.frames_dropped %llu frames\n",
                static_cast<unsigned long long>(ours.dropped));
    return 0;
}
