// The event loop of one thread: the window thread of a container, or the
// private loop of a CWinThread.
//
// A loop serves, in this order of priority on each turn:
//   1. posted tasks (post() is the only member that may be called from any
//      thread; everything else belongs to the loop's own thread);
//   2. timers that are due (by identifier; setting an identifier again
//      replaces its timer; ticks keep their phase, next = last + period, and
//      a timer that fell behind fires once and skips the missed ticks, so it
//      never bursts to catch up);
//   3. paint requests (coalesced: many requests, one paint);
//   4. socket notifications ("data arrived", "peer closed") for sockets
//      created on this thread, found with poll(). They are delivered only
//      from the loop's idle wait, never while a blocking socket call runs on
//      the thread: blocking calls wait on their own fd and do not pump.
// Nothing runs unless the owner runs the loop (run_for, run_until,
// run_forever or process_pending).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/export.h"

namespace tarn::platform {

class EventLoop;

// Something that wants to hear when a socket fd becomes readable or closed.
// Registered by CAsyncSocket; containers never implement it.
class TARN_PLATFORM_API SocketWatcher {
  public:
    virtual ~SocketWatcher() = default;
    virtual int watched_fd() const = 0;
    // True while the watcher wants a readiness notification (armed).
    virtual bool wants_notification() const = 0;
    // Called from the loop's idle wait when poll() reports readiness.
    // hangup is true when the peer closed or the socket failed.
    virtual void on_ready(bool readable, bool hangup) = 0;
};

class TARN_PLATFORM_API EventLoop {
  public:
    using Task = std::function<void()>;
    using TimerCallback = std::function<void()>;
    // Identifies a timer owner (a window) together with its timer id.
    using TimerOwner = const void*;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop of the calling thread, created on first use.
    static EventLoop& current();

    // Thread-safe: queue a task and wake the loop.
    void post(Task task);

    // Start or replace the timer (owner, id) with period `period` (at least
    // 1 ms). The first tick is one period from now.
    void set_timer(TimerOwner owner, std::uintptr_t id, std::chrono::milliseconds period,
                   TimerCallback callback);
    // Stop the timer (owner, id); returns false when it did not run.
    bool kill_timer(TimerOwner owner, std::uintptr_t id);
    // Stop every timer of an owner (a window being destroyed).
    void kill_timers(TimerOwner owner);

    // Ask for `paint` to run once at the next turn; requests with the same
    // owner are coalesced until the paint runs.
    void request_paint(TimerOwner owner, Task paint);
    void cancel_paint(TimerOwner owner);

    // Used by CAsyncSocket (under the layer's watcher lock); containers and
    // controls never call these.
    void add_watcher(SocketWatcher* w);
    void remove_watcher(SocketWatcher* w);

    // Run for `duration`, serving everything as it comes due.
    void run_for(std::chrono::milliseconds duration);
    // Run until `done()` is true (checked after every event and at least
    // every few milliseconds) or `timeout` passes; returns done()'s last value.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Run until quit() is called (from a task or callback on this loop, or
    // through post() from another thread).
    void run_forever();
    // Serve what is ready now, without waiting; returns true if anything ran.
    bool process_pending();
    // Make the innermost running run_* return after the current event.
    void quit();

    // One turn: serve what is ready, waiting at most `max_wait` for
    // something to become ready first. Returns true if anything ran. Used by
    // CWinThread's idle loop.
    bool run_once(std::chrono::milliseconds max_wait);
    // The fd that becomes readable whenever post() or quit() wakes the loop
    // (a blocking call may add it to its poll set to stay interruptible).
    int wake_fd() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::platform
