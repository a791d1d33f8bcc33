// 32 sessions streaming at once for a few seconds: every frame the simulator
// writes arrives whole and in sequence. Prints the simulator's CPU use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "sim/picture_source.h"
#include "sim_fixture.h"
#include "sim_process.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 32;
constexpr auto kStreaming = 3s;

// Adds user and system time, since a server that mostly writes to sockets spends much of its time
// in the kernel.
double seconds_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double process_cpu() {
    // RUSAGE_SELF covers all threads of the process, so the client readers are counted along with
    // the simulator.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds_of(u);
}

// What one reader thread saw. An empty fault means that the stream was whole and in order until it
// was stopped.
struct ClientResult {
    std::uint64_t frames = 0;
    std::string fault;
};

// Half the sessions on camera 1 (JPEG), half on camera 2 (MPEG-1) or, in a
// build without the encoder, camera 3 (JPEG).
int camera_of(int session) {
    return session % 2 == 0 ? 1 : (tarn::sim::PictureSource::can_encode_mpeg() ? 2 : 3);
}

// Opens the sessions, streams for kStreaming, stops every stream and reads
// until each connection falls quiet.
std::vector<ClientResult> stream_all(const std::string& address, std::uint16_t port) {
    // Sessions and results get their full size before a thread starts and never grow, so
    // references into them stay valid. A reader writes only the result at its own index, which
    // needs no lock.
    std::vector<Session> sessions(kSessions);
    for (auto& s : sessions) {
        EXPECT_TRUE(s.command.open(address, port));
        auto ack = s.command.command("START");
        EXPECT_TRUE(ack && ack->rfind("ACKSTART ", 0) == 0);
        EXPECT_TRUE(s.frames.open(address, static_cast<std::uint16_t>(std::stoi(ack->substr(9)))));
        EXPECT_EQ(s.command.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 0");
    }
    std::atomic<bool> stopping{false};
    std::vector<ClientResult> results(kSessions);
    std::vector<std::thread> readers;
    for (int i = 0; i < kSessions; ++i) {
        auto& s = sessions[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.command.command(live_line(camera_of(i), true)).value_or(""), "OK SETCAMERA");
        // i is copied because the loop goes on changing it. The rest is captured by reference and
        // outlives the threads, which are joined before the function returns.
        readers.emplace_back([&, i] {
            Session& mine = sessions[static_cast<std::size_t>(i)];
            ClientResult& r = results[static_cast<std::size_t>(i)];
            for (;;) {
                std::string why;
                // While streaming, 10 s without a frame is a fault. After the stop, 700 ms of
                // quiet is enough to call the stream finished. A read begun before the stop keeps
                // its long limit.
                auto f = read_frame(mine.frames, why, stopping ? 700 : 10000);
                if (!f) {
                    if (!stopping) {
                        r.fault = why + " after " + std::to_string(r.frames) + " frames";
                    }
                    return;  // after the stop, a quiet connection means the stream ended
                }
                // Sequences start at 0, so the count of frames so far is the number expected next.
                // Cameras are counted from 0 in the header: camera 2 arrives as 1.
                if (f->header.sequence != r.frames || f->header.number != camera_of(i) - 1) {
                    r.fault = "out of sequence";
                    return;
                }
                ++r.frames;
            }
        });
    }
    std::this_thread::sleep_for(kStreaming);
    for (int i = 0; i < kSessions; ++i) {
        sessions[static_cast<std::size_t>(i)].command.send_line(live_line(camera_of(i), false));
    }
    // Set only after the stop commands are sent, so that a quiet spell in a stream that should
    // still run is reported as a fault. Readers go on to collect the frames already under way.
    stopping = true;
    for (auto& t : readers) {
        // Joining also makes the readers' results visible to this thread.
        t.join();
    }
    return results;
}

TEST(SimulatorLoad, ThirtyTwoSessionsStreamWithoutLoss) {
    auto sim = start_simulator("127.83.3.1");
    // Taken after the simulator has started, so its start-up is left out of the figure.
    const double cpu_before = process_cpu();
    auto results = stream_all(sim->address(), sim->command_port());
    const double cpu = process_cpu() - cpu_before;
    // Read after the streams have run dry. Before that, frames_sent could include frames still on
    // their way to a reader.
    auto infos = sim->sessions();
    ASSERT_EQ(infos.size(), static_cast<std::size_t>(kSessions));
    std::uint64_t total = 0;
    for (int i = 0; i < kSessions; ++i) {
        const ClientResult& r = results[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.fault, "") << "session " << i + 1;
        EXPECT_GT(r.frames, 0u);
        // Everything the simulator counts as written has arrived.
        EXPECT_EQ(r.frames, infos[static_cast<std::size_t>(i)].frames_sent) << "session " << i + 1;
        total += r.frames;
    }
    // The figures are for people to read. No limit is checked, as they depend on the machine.
    std::printf(
        "load in process: %d sessions, %llu frames in about %.0f s, process CPU %.2f s "
        "(simulator and the 32 readers)\n",
        kSessions, static_cast<unsigned long long>(total),
        std::chrono::duration<double>(kStreaming).count(), cpu);
}

TEST(SimulatorLoad, CpuUseOfTarnSimServingThirtyTwoStreams) {
    // Here the simulator is a process of its own, so its CPU time holds none of the readers' work.
    SimProcess p({"--address", "127.83.3.2", "--port", "0", "--quiet", "--scenario", "quiet"}, {});
    std::uint16_t port = p.port();
    ASSERT_NE(port, 0) << p.read("err");
    const auto wall_before = std::chrono::steady_clock::now();
    auto results = stream_all("127.83.3.2", port);
    // Measured before the stop, so it covers connecting, streaming and draining but not the
    // shutdown.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    ASSERT_EQ(p.stop(SIGINT), 0);
    std::uint64_t total = 0;
    for (const ClientResult& r : results) {
        EXPECT_EQ(r.fault, "");
        total += r.frames;
    }
    // The usage is read only after stop, when the process has ended and its totals are final.
    const double cpu = seconds_of(p.usage);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. The frame rate divides by the
    // planned streaming time, while the load on one core divides by the measured wall time: 2 s of
    // CPU over 4 s would print 50%.
    std::printf(
        "tarn sim: %d sessions (%s) streaming %.0f s: %llu frames (%.1f per session per "
        "second); its CPU %.2f s over its %.1f s life (%.0f%% of one core, %.2f ms per "
        "frame), max RSS %ld MiB\n",
        kSessions, tarn::sim::PictureSource::can_encode_mpeg() ? "JPEG + MPEG-1" : "JPEG",
        std::chrono::duration<double>(kStreaming).count(), static_cast<unsigned long long>(total),
        static_cast<double>(total) / kSessions / std::chrono::duration<double>(kStreaming).count(),
        cpu, wall, 100.0 * cpu / wall, 1000.0 * cpu / static_cast<double>(total),
        p.usage.ru_maxrss / 1024);
}

}  // namespace
}  // namespace simtest
