// 32 sessions streaming at once for a few seconds: every frame the simulator
// writes arrives whole and in sequence. Prints the simulator's CPU use.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "sim/picture_source.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct ClientResult {
    std::uint64_t frames = 0;
    std::string fault;
};

TEST(SimulatorLoad, ThirtyTwoSessionsStreamWithoutLoss) {
    constexpr int kSessions = 32;
    constexpr auto kStreaming = 3s;
    const bool mpeg = tarn::sim::PictureSource::can_encode_mpeg();
    auto sim = start_simulator("127.83.3.1");

    std::vector<Session> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(open_session(*sim));
    }
    // Half JPEG (camera 1), half MPEG-1 (camera 2) when the encoder is built.
    auto camera_of = [&](int i) { return i % 2 == 0 ? 1 : (mpeg ? 2 : 3); };

    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::atomic<bool> stopping{false};
    std::vector<ClientResult> results(kSessions);
    std::vector<std::thread> readers;
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_EQ(sessions[static_cast<std::size_t>(i)]
                      .command.command(live_line(camera_of(i), true))
                      .value_or(""),
                  "OK SETCAMERA");
        readers.emplace_back([&, i] {
            Session& s = sessions[static_cast<std::size_t>(i)];
            ClientResult& r = results[static_cast<std::size_t>(i)];
            std::uint32_t expected = 0;
            for (;;) {
                std::string why;
                auto f = read_frame(s.frames, why, stopping ? 700 : 3000);
                if (!f) {
                    if (!stopping) {
                        r.fault = why;
                    }
                    return;  // after the stop, a quiet connection means the stream ended
                }
                if (f->header.sequence != expected || f->header.number != camera_of(i) - 1) {
                    r.fault = "out of sequence";
                    return;
                }
                ++expected;
                ++r.frames;
            }
        });
    }
    std::this_thread::sleep_for(kStreaming);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    for (auto& s : sessions) {
        s.command.send_line(live_line(1, false));
        s.command.send_line(live_line(2, false));
        s.command.send_line(live_line(3, false));
    }
    stopping = true;
    for (auto& t : readers) {
        t.join();
    }

    auto infos = sim->sessions();
    std::uint64_t total = 0;
    for (int i = 0; i < kSessions; ++i) {
        const ClientResult& r = results[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.fault, "") << "session " << i + 1;
        EXPECT_GT(r.frames, 0u);
        // Everything the simulator counts as written has arrived.
        EXPECT_EQ(r.frames, infos[static_cast<std::size_t>(i)].frames_sent) << "session " << i + 1;
        total += r.frames;
    }
    std::printf(
        "load: %d sessions (%s), %.1f s streaming: %llu frames (about %.1f per session per "
        "second), process CPU %.2f s = %.0f%% of one core (simulator and the 32 readers)\n",
        kSessions, mpeg ? "JPEG + MPEG-1" : "JPEG", wall, static_cast<unsigned long long>(total),
        static_cast<double>(total) / kSessions / wall, cpu, 100.0 * cpu / wall);
}

}  // namespace
}  // namespace simtest
