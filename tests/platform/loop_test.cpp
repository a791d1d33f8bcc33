// The window thread's loop: timers, posted tasks, paints and socket
// notifications, and when notifications may run.
#include <gtest/gtest.h>
#include <platform/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "loopback_peer.h"

using namespace tarn::platform;
using tarn::platform::testing::LoopbackPeer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(Loop, TimerKeepsItsPeriodUnderLoad) {
    EventLoop loop;
    int owner;
    std::vector<Clock::time_point> ticks;
    const auto set_at = Clock::now();
    loop.set_timer(&owner, 0, 10ms, [&] { ticks.push_back(Clock::now()); });
    // Keep the loop busy: every turn a posted task burns 3 ms.
    std::function<void()> busy = [&] {
        const auto until = Clock::now() + 3ms;
        while (Clock::now() < until) {
        }
        loop.post(busy);
    };
    loop.post(busy);
    ASSERT_TRUE(loop.run_until([&] { return ticks.size() >= 30; }, 5s));
    // Ticks stay on the 10 ms grid they started on: each is late by at most
    // the busy task, not by the sum of all earlier delays. A timer that
    // re-armed from its late firing would drift through the whole grid.
    std::vector<long long> lateness;
    for (auto t : ticks) {
        lateness.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(t - set_at).count() % 10000);
    }
    std::sort(lateness.begin(), lateness.end());
    EXPECT_LT(lateness[lateness.size() / 2], 4500) << "median lateness in microseconds";
    // At most one tick per slot: a late timer does not burst to catch up.
    EXPECT_LE(static_cast<long long>(ticks.size()), (ticks.back() - set_at) / 10ms + 1);
}

TEST(Loop, SameTimerIdReplacesAndKillStops) {
    EventLoop loop;
    int owner;
    int first = 0, second = 0, other = 0;
    loop.set_timer(&owner, 0, 10ms, [&] { ++first; });
    loop.set_timer(&owner, 0, 30ms, [&] { ++second; });
    loop.set_timer(&owner, 1, 10ms, [&] { ++other; });
    ASSERT_TRUE(loop.run_until([&] { return second >= 3; }, 5s));
    EXPECT_EQ(first, 0);
    EXPECT_GE(other, second);
    EXPECT_TRUE(loop.kill_timer(&owner, 1));
    EXPECT_FALSE(loop.kill_timer(&owner, 1));
    const int other_before = other;
    loop.run_for(50ms);
    EXPECT_EQ(other, other_before);
}

TEST(Loop, PostedTasksFromOtherThreadsRunOnTheLoopThread) {
    EventLoop loop;
    std::atomic<int> ran{0};
    std::thread::id where;
    std::thread t([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&] {
                where = std::this_thread::get_id();
                ++ran;
            });
    });
    t.join();
    EXPECT_TRUE(loop.run_until([&] { return ran == 100; }, 2s));
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(Loop, PaintRequestsCoalesce) {
    EventLoop loop;
    int owner, paints = 0;
    for (int i = 0; i < 5; ++i)
        loop.request_paint(&owner, [&] { ++paints; });
    loop.run_for(20ms);
    EXPECT_EQ(paints, 1);
}

class CountingSocket : public CSocket {
  public:
    std::atomic<int> receives{0}, closes{0};
    std::function<void()> on_receive;
    void OnReceive(int) override {
        ++receives;
        if (on_receive)
            on_receive();
    }
    void OnClose(int) override { ++closes; }
};

TEST(Loop, NotificationsNeverRunInsideABlockingCall) {
    // Socket B gets data first; socket A is read with a blocking call that
    // waits for data sent 150 ms later. B's notification must wait for the
    // loop, not sneak into A's wait.
    LoopbackPeer peer_b([](int fd) {
        LoopbackPeer::send_text(fd, "B\n");
        LoopbackPeer::read_until_eof(fd, 3000);
    });
    LoopbackPeer peer_a([](int fd) {
        LoopbackPeer::pause(150);
        LoopbackPeer::send_text(fd, "A\n");
        LoopbackPeer::read_until_eof(fd, 3000);
    });
    CountingSocket a, b;
    ASSERT_TRUE(b.Create() && b.Connect("127.0.0.1", peer_b.port()));
    ASSERT_TRUE(a.Create() && a.Connect("127.0.0.1", peer_a.port()));
    LoopbackPeer::pause(30);  // B's data is there before A's read starts
    char buf[8];
    ASSERT_EQ(a.Receive(buf, sizeof buf), 2);
    EXPECT_EQ(b.receives, 0);
    EXPECT_TRUE(EventLoop::current().run_until([&] { return b.receives == 1; }, 2s));
    a.ShutDown();
    b.ShutDown();
}

TEST(Loop, DataArrivedIsGivenOnceUntilTheNextReceive) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::send_text(fd, "one\n");
        LoopbackPeer::pause(300);
        LoopbackPeer::send_text(fd, "two\n");
        LoopbackPeer::read_until_eof(fd, 3000);
    });
    CountingSocket s;
    ASSERT_TRUE(s.Create() && s.Connect("127.0.0.1", peer.port()));
    auto& loop = EventLoop::current();
    ASSERT_TRUE(loop.run_until([&] { return s.receives == 1; }, 2s));
    loop.run_for(100ms);  // the data stays unread: still one notification
    EXPECT_EQ(s.receives, 1);
    char buf[64];
    EXPECT_EQ(s.Receive(buf, sizeof buf), 4);  // re-arms
    EXPECT_TRUE(loop.run_until([&] { return s.receives == 2; }, 2s));
    s.ShutDown();
}

TEST(Loop, PeerCloseIsNotifiedAndAHandlerMayDestroyItsSocket) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::send_text(fd, "last\n"); });
    auto s = std::make_unique<CountingSocket>();
    ASSERT_TRUE(s->Create() && s->Connect("127.0.0.1", peer.port()));
    bool destroyed = false;
    s->on_receive = [&] {
        char buf[64];
        while (s->Receive(buf, sizeof buf) > 0) {
        }
        destroyed = true;
        s.reset();  // as a control discards its channel inside a notification; last
                    // statement: this closure belongs to the socket
    };
    EXPECT_TRUE(EventLoop::current().run_until([&] { return destroyed; }, 2s));
    EventLoop::current().run_for(30ms);

    LoopbackPeer closer([](int fd) { (void)fd; });
    CountingSocket c;
    ASSERT_TRUE(c.Create() && c.Connect("127.0.0.1", closer.port()));
    closer.join();
    EXPECT_TRUE(EventLoop::current().run_until([&] { return c.closes == 1; }, 2s));
    EXPECT_EQ(c.receives, 0);
}

TEST(Window, TimersByIdReachOnTimer) {
    struct W : CWnd {
        std::vector<std::uintptr_t> ids;
        void OnTimer(std::uintptr_t id) override { ids.push_back(id); }
    } w;
    w.SetTimer(0, 20);
    w.SetTimer(3, 25);
    EventLoop::current().run_for(60ms);
    EXPECT_NE(std::count(w.ids.begin(), w.ids.end(), 0u), 0);
    EXPECT_NE(std::count(w.ids.begin(), w.ids.end(), 3u), 0);
}

}  // namespace
