// Receiver threads: start, idle loop, priority, ending, and the mutex.
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <sched.h>

#include <atomic>
#include <chrono>

#include "loopback_peer.h"

using namespace tarn::platform;
using tarn::platform::testing::LoopbackPeer;
using namespace std::chrono_literals;

namespace {

class Recorder : public CWinThread {
  public:
    // Ends and joins the thread here, while the members and overrides of this class still exist.
    // Left to the base destructor, the thread could still be using them after they were gone.
    ~Recorder() override {
        RequestExit();
        Join();
    }
    // Not atomic, so a test must set it before CreateThread; the fields below are written on the
    // thread while the test reads them.
    bool init_result = true;
    std::atomic<bool> inited{false}, exited{false};
    std::atomic<int> idles{0};
    std::atomic<int> policy{-1};
    bool InitInstance() override {
        inited = true;
        // An argument of 0 asks about the calling thread, so this must run on the new thread and
        // not in the test.
        policy = sched_getscheduler(0);
        return init_result;
    }
    bool OnIdle(long count) override {
        ++idles;
        // True for counts 0 and 1, false from 2 on. A round counted from 0 thus makes three calls,
        // and a test waiting for more than 10 needs several rounds.
        return count < 2;
    }
    int ExitInstance() override {
        exited = true;
        return 7;
    }
};

// Polls about every millisecond. The condition is tested before the clock, so one that already
// holds succeeds even with a limit of zero.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Thread, SuspendedUntilResumedThenIdlesAtIdlePriority) {
    Recorder t;
    ASSERT_TRUE(t.CreateThread(CREATE_SUSPENDED));
    ASSERT_TRUE(t.SetThreadPriority(THREAD_PRIORITY_IDLE));
    // Gives a thread that wrongly started at once the time to show it.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(t.inited);
    t.ResumeThread();
    ASSERT_TRUE(wait_for([&] { return t.idles > 10; }, 2s));
    EXPECT_EQ(t.policy, SCHED_IDLE);  // lowering one's own policy needs no privilege
    t.RequestExit();
    EXPECT_TRUE(t.Join(2s));
    EXPECT_TRUE(t.exited);
    EXPECT_EQ(t.GetExitCode(), 7);
}

TEST(Thread, FailedInitEndsTheThreadAfterExitInstance) {
    Recorder t;
    t.init_result = false;
    ASSERT_TRUE(t.CreateThread());
    // Nobody calls RequestExit before this, so the thread has to end by itself.
    EXPECT_TRUE(wait_for([&] { return !t.IsRunning(); }, 2s));
    EXPECT_TRUE(t.exited);
    EXPECT_EQ(t.idles, 0);
}

// A receiver blocked in a read of a silent peer ends promptly when asked.
class BlockedReader : public CWinThread {
  public:
    explicit BlockedReader(unsigned port) : port_(port) {}
    ~BlockedReader() override {
        RequestExit();
        Join();
    }
    std::atomic<bool> read_failed{false};
    bool InitInstance() override {
        if (!socket_.Create() || !socket_.Connect("127.0.0.1", port_))
            return false;
        // The 60 s limit is far above the bounds in the test, so its expiry cannot be what ends
        // the read.
        socket_.SetTimeLimits(1s, 60s, 1s);
        return true;
    }
    bool OnIdle(long) override {
        char buf[16];
        // Only a negative result counts as a failure; 0 does not set the flag.
        if (socket_.Receive(buf, sizeof buf) < 0)
            read_failed = true;
        return false;
    }
    int ExitInstance() override {
        socket_.Close();
        return 0;
    }

  private:
    unsigned port_;
    CSocket socket_;
};

TEST(Thread, AskingToEndInterruptsABlockingRead) {
    // The peer sends nothing and keeps the connection for up to 5 s. The reader is declared after
    // it and so is destroyed first.
    LoopbackPeer peer([](int fd) { LoopbackPeer::read_until_eof(fd, 5000); });
    BlockedReader t(peer.port());
    ASSERT_TRUE(t.CreateThread());
    // Time to connect and block in Receive before the clock starts.
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    t.RequestExit();
    EXPECT_TRUE(t.Join(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(t.read_failed);
}

TEST(Thread, TasksPostedToAThreadRunOnIt) {
    Recorder t;
    ASSERT_TRUE(t.CreateThread());
    std::atomic<bool> same{false}, done{false};
    std::thread::id caller = std::this_thread::get_id();
    t.PostTask([&] {
        // True when the task runs on a thread other than the caller's. It is stored before done,
        // so once done is seen this value is final.
        same = std::this_thread::get_id() != caller;
        done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done.load(); }, 2s));
    EXPECT_TRUE(same);
}

TEST(Mutex, SingleLockGuardsAcrossThreads) {
    CMutex m;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CSingleLock lock(&m, true);
            ASSERT_TRUE(lock.IsLocked());
            // A plain long on purpose of the check: without the lock, updates could be lost and
            // the total fall short of 2 x 20000.
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
