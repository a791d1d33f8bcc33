// Streams per core. This process is pinned to one core; the simulator runs
// in a child process on the other cores. A trial opens N live CIF MPEG-1
// streams at 25 pictures a second and passes when, over the measured
// seconds, every stream showed at least 96% of its pictures and none of the
// frames received was dropped. Ours: N video controls on one event loop,
// each with its own 352 x 288 window. Peer: N bare sockets on one poll loop,
// each frame decoded by its own libavcodec decoder to packed BGR.
// Memory per control: the RSS growth of 64 streaming controls, divided by 64.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/live/live_support.h"
#include "bench/live/watched_control.h"

namespace {

using namespace std::chrono_literals;
constexpr int kCamera = 2;
constexpr auto kWarmup = 1500ms;
constexpr auto kMeasure = 3s;
constexpr double kPicturesPerSecond = 25;
constexpr int kMemoryCount = 64;
// Twice the goal. Far beyond it the simulator's own limits (256 sessions,
// sessions of earlier trials still closing) would decide, not the client.
constexpr int kMaxStreams = 128;

// 0.96 * 25 * 3 s = 72 of the 75 pictures a stream sends while measured. Changing kMeasure moves
// this limit with it.
std::size_t NeededPictures() {
    return static_cast<std::size_t>(0.96 * kPicturesPerSecond *
                                    std::chrono::duration<double>(kMeasure).count());
}

// The defaults describe a failed trial, so an early return on a connection or login error counts
// as "falls behind" in MostStreams.
struct Trial {
    bool pass = false;
    std::size_t fewest = 0;       // pictures of the slowest stream
    std::uint64_t dropped = 0;    // over all streams
    double bytes_per_stream = 0;  // RSS growth / N
};

// Connects all controls, waits for the logins, starts the streams together, lets them settle, then
// measures. Everything runs on this thread's event loop, so the controls only make progress inside
// the run_until and run_for calls.
Trial OurControls(const std::string& address, int n) {
    Trial trial;
    auto& loop = tarn::platform::EventLoop::current();
    // Taken before the first control exists, so the growth includes windows, connections and
    // decoding state.
    const std::size_t before = tarn::bench::ResidentBytes();
    std::vector<std::unique_ptr<tarn::bench::WatchedControl>> controls;
    for (int i = 0; i < n; ++i) {
        controls.push_back(std::make_unique<tarn::bench::WatchedControl>(352, 288));
        if (!controls.back()->Connect(address, kCamera)) {
            std::fprintf(stderr, "control %d could not connect\n", i);
            return trial;
        }
    }
    // Connect() returns before the login reply is delivered. Running the loop here delivers the
    // replies, and LiveStart is sent only after the last control has logged in.
    const bool all_in = loop.run_until(
        [&] {
            for (auto& c : controls)
                if (!c->LoggedIn())
                    return false;
            return true;
        },
        20s);
    if (!all_in) {
        std::fprintf(stderr, "not every control logged in\n");
        return trial;
    }
    for (auto& c : controls)
        c->Call("LiveStart");
    loop.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(kWarmup));
    // Read after the warm-up, when buffers for streaming are in use, and before Measure(true), so
    // the growing lists of latencies and sequence numbers are not counted.
    trial.bytes_per_stream =
        static_cast<double>(tarn::bench::ResidentBytes() - before) / static_cast<double>(n);
    for (auto& c : controls)
        c->Measure(true);
    loop.run_for(kMeasure);
    // Starts at the largest value so that the first control's count replaces it.
    trial.fewest = SIZE_MAX;
    for (auto& c : controls) {
        c->Measure(false);
        trial.fewest = std::min(trial.fewest, c->Sequences().size());
        trial.dropped += c->Gaps();
    }
    // Both tests are needed. Painted sequences 10, 11, 14 give two dropped, but a stream that
    // stops early leaves no gap and shows only in the picture count.
    trial.pass = trial.dropped == 0 && trial.fewest >= NeededPictures();
    for (auto& c : controls)
        c->Call("Close");
    controls.clear();
    // Gives the loop time to handle what closing left pending before the next trial opens its
    // connections.
    loop.run_for(200ms);
    return trial;
}

Trial Libavcodec(const std::string& address, int n) {
    Trial trial;
    const std::size_t before = tarn::bench::ResidentBytes();
    // Each stream has its own decoder and output picture, as each control does. last_sequence is
    // 64 bits wide so that -1, meaning nothing counted yet, cannot equal a 32-bit sequence number.
    struct Stream {
        std::unique_ptr<tarn::bench::PeerStream> socket;
        tarn::bench::AvDecoder decoder;
        std::vector<std::uint8_t> bgr = std::vector<std::uint8_t>(352 * 288 * 3);
        std::size_t pictures = 0;
        std::int64_t last_sequence = -1;
        std::uint64_t dropped = 0;
    };
    // streams[i] and polls[i] belong to the same connection; the loop below relies on the equal
    // index.
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<pollfd> polls;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<Stream>();
        s->socket = std::make_unique<tarn::bench::PeerStream>(address, kCamera);
        if (!s->socket->ok()) {
            std::fprintf(stderr, "peer stream %d could not start\n", i);
            return trial;
        }
        polls.push_back({s->socket->frame_fd(), POLLIN, 0});
        streams.push_back(std::move(s));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto from = start + kWarmup;
    const auto until = from + kMeasure;
    bool sized = false;
    // The clock is read once per round, so all frames handled in a round fall on the same side of
    // the warm-up limit. The 20 ms poll timeout keeps the clock checked even when no data arrives.
    for (auto now = start; now < until; now = std::chrono::steady_clock::now()) {
        if (!sized && now >= from) {
            trial.bytes_per_stream = static_cast<double>(tarn::bench::ResidentBytes() - before) / n;
            sized = true;
        }
        const bool counting = now >= from;
        ::poll(polls.data(), polls.size(), 20);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].revents == 0)
                continue;
            Stream& s = *streams[i];
            s.socket->ReadReady([&](const tarn::bench::PeerStream::Frame& f) {
                // Decode comes first in the test, so warm-up pictures cost decoding time too and
                // are merely not counted. A failed decode leaves last_sequence alone: with 40
                // counted, 41 failing and 42 decoded, 42 - 40 - 1 = 1 is dropped.
                if (!s.decoder.Decode(f.data, s.bgr.data()) || !counting)
                    return;
                const auto seq = tarn::bench::StampOfWire(f.header).sequence;
                if (s.last_sequence >= 0 && seq > s.last_sequence + 1)
                    s.dropped += seq - static_cast<std::uint32_t>(s.last_sequence) - 1;
                s.last_sequence = seq;
                ++s.pictures;
            });
        }
    }
    trial.fewest = SIZE_MAX;
    for (auto& s : streams) {
        trial.fewest = std::min(trial.fewest, s->pictures);
        trial.dropped += s->dropped;
    }
    trial.pass = trial.dropped == 0 && trial.fewest >= NeededPictures();
    return trial;
}

// The largest passing N, to a step of 8: doubling from 16, then halving.
int MostStreams(const char* who, const std::function<Trial(int)>& run) {
    auto attempt = [&](int n) {
        const Trial t = run(n);
        std::printf("  %-10s %3d streams: %s (slowest stream %zu of %zu pictures, %llu dropped)\n",
                    who, n, t.pass ? "keeps up" : "falls behind", t.fewest, NeededPictures(),
                    static_cast<unsigned long long>(t.dropped));
        std::fflush(stdout);
        return t.pass;
    };
    // good is the largest count that passed, bad the smallest that failed. The starting 136 means
    // no failure yet; if 128 passes, the difference is 8 and the halving loop is skipped.
    int good = 0, bad = kMaxStreams + 8;
    for (int n = 16; n <= kMaxStreams; n *= 2) {
        if (!attempt(n)) {
            bad = n;
            break;
        }
        good = n;
    }
    // Tries the maximum itself when doubling steps over it: a maximum of 100 would be tried after
    // 64.
    if (bad > kMaxStreams && good < kMaxStreams) {
        if (attempt(kMaxStreams))
            return kMaxStreams;
        bad = kMaxStreams;
    }
    while (bad - good > 8) {
        // Rounds the middle down to a multiple of 8. Between 64 and 128 it tries 96; if that
        // fails, 80, and if that passes, 88.
        const int mid = (good + bad) / 2 / 8 * 8;
        // Without this the loop could repeat forever when bad is no multiple of 8: good 88 and bad
        // 100 give 88 again.
        if (mid <= good)
            break;
        if (attempt(mid))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

}  // namespace

int main() {
    // Must be read before PinTo(), after which only the one core would be left in the list.
    std::vector<int> cpus = tarn::bench::AllowedCpus();
    if (cpus.size() < 2) {
        std::fprintf(stderr,
                     "needs at least two CPUs (one for the streams, one for the simulator)\n");
        return 1;
    }
    int core = cpus.back();
    if (const char* c = std::getenv("TARN_BENCH_CORE"))
        core = std::atoi(c);
    std::vector<int> others;
    for (int c : cpus)
        if (c != core)
            others.push_back(c);
    // Started before the event loop or a decoder is used, since the child must be created before
    // this process has threads. With no other CPUs in the list it would be allowed on all of them,
    // including the measured core.
    tarn::bench::SimProcess sim(others);
    if (!sim.ok()) {
        std::fprintf(stderr, "cannot start the simulator\n");
        return 1;
    }
    // Threads created later inherit the pinning, so work that controls or libraries hand to
    // threads stays on this core.
    if (!tarn::bench::PinTo({core})) {
        std::fprintf(stderr, "cannot pin to CPU %d\n", core);
        return 1;
    }
    std::printf("streams on CPU %d, simulator on %zu other CPUs at %s:1600\n", core, others.size(),
                sim.address().c_str());

    // One trial of our controls only, e.g. under a profiler.
    if (const char* only = std::getenv("TARN_BENCH_SCALE_ONLY")) {
        // The exit status carries the verdict, 0 when the streams kept up.
        const Trial t = OurControls(sim.address(), std::atoi(only));
        std::printf("%s streams: %s (slowest %zu of %zu, %llu dropped)\n", only,
                    t.pass ? "keeps up" : "falls behind", t.fewest, NeededPictures(),
                    static_cast<unsigned long long>(t.dropped));
        return t.pass ? 0 : 1;
    }
    // Runs before the searches, because memory an allocator keeps from larger trials would already
    // be in the baseline and make the growth look smaller.
    const Trial memory = OurControls(sim.address(), kMemoryCount);
    const Trial peer_memory = Libavcodec(sim.address(), kMemoryCount);
    const double mb = memory.bytes_per_stream / (1024.0 * 1024.0);
    const double peer_mb = peer_memory.bytes_per_stream / (1024.0 * 1024.0);
    std::printf("%d streams: RSS per control %.2f MiB, per libavcodec stream %.2f MiB\n",
                kMemoryCount, mb, peer_mb);

    const int ours = MostStreams("controls", [&](int n) { return OurControls(sim.address(), n); });
    const int peer = MostStreams("libavcodec", [&](int n) { return Libavcodec(sim.address(), n); });
    // A result equal to the maximum is a lower bound, as no larger count was tried.
    if (ours == kMaxStreams || peer == kMaxStreams)
        std::printf("(%d streams is the most tried)\n", kMaxStreams);
    tarn::bench::PrintFigure("scale.streams_one_core", ours, peer,
                             peer > 0 ? static_cast<double>(ours) / peer : 0, ">= 64", "streams");
    // Here a smaller ratio is better, unlike for the stream count: 3 MiB against 2 MiB gives 1.5.
    tarn::bench::PrintFigure("scale.memory_per_control", mb, peer_mb,
                             peer_mb > 0 ? mb / peer_mb : 0, "< 4", "MiB");
    std::printf("RESULT scale.streams_one_core %d streams\n", ours);
    std::printf("RESULT scale.libavcodec_streams_one_core %d streams\n", peer);
    std::printf("RESULT scale.memory_per_control %.2f MiB\n", mb);
    return 0;
}
