// Worker threads with their own loop, and the mutex of the frame store.
//
// CWinThread runs, on a new thread: InitInstance(); if it returned true, the
// thread's loop (posted tasks, timers, socket notifications of sockets made
// on the thread, and OnIdle(count) whenever nothing is waiting) until it is
// asked to end; then ExitInstance(). OnIdle is called with count 0, 1, 2...
// while it returns true; once it returns false the loop waits (bounded, a few
// milliseconds) for work and then starts idling again from count 0, so a
// receiver that reads in OnIdle keeps reading without spinning.
//
// Ending: RequestExit() (any thread) makes the loop stop after the current
// step and interrupts a blocking socket wait on that thread (it fails like a
// socket error), so ExitInstance runs promptly. Join() waits for the end.
// The destructor requests exit and joins: a thread never outlives its object.
// A derived class whose overridables touch its own members must end the
// thread (RequestExit + Join) before its own destructor finishes, i.e. in its
// destructor or before deleting it, as the video control's Disconnect does.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event_loop.h"
#include "platform/export.h"

namespace tarn::platform {

enum : int {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_NORMAL = 0,
};
inline constexpr unsigned CREATE_SUSPENDED = 0x4;

class TARN_PLATFORM_API CWinThread {
  public:
    CWinThread();
    virtual ~CWinThread();  // RequestExit + Join
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Start the thread; with CREATE_SUSPENDED it waits for ResumeThread.
    // False when the thread cannot be created.
    bool CreateThread(unsigned flags = 0);
    // Applies at once to a running thread, else when it starts.
    // THREAD_PRIORITY_IDLE (and below) maps to SCHED_IDLE on Linux, the
    // lowest policy the system offers; any higher value to SCHED_OTHER. If
    // the system refuses, the thread keeps its priority, silently.
    bool SetThreadPriority(int priority);
    int GetThreadPriority() const { return priority_.load(); }
    void ResumeThread();

    // Any thread: ask the loop to end; wakes blocking waits on that thread.
    void RequestExit();
    bool ExitRequested() const { return exit_requested_.load(); }
    // Any thread except its own: wait until the thread has finished.
    // Returns false if `limit` passed first (the thread is still running).
    bool Join(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
    bool IsRunning() const { return running_.load(); }
    // Any thread: run `task` on this thread's loop.
    void PostTask(EventLoop::Task task);

    // Overridables, all run on the new thread.
    virtual bool InitInstance() { return true; }
    // Return true to be called again at once with count + 1.
    virtual bool OnIdle(long count);
    virtual int ExitInstance() { return 0; }

    // The exit code ExitInstance returned (0 until then).
    int GetExitCode() const { return exit_code_.load(); }

    // The stop fd of the CWinThread running on the calling thread, or -1 on
    // any other thread (blocking sockets add it to their poll set).
    static int current_stop_fd();

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
    std::atomic<bool> exit_requested_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> exit_code_{0};
    void run();
};

// An unnamed, not initially owned mutex.
class TARN_PLATFORM_API CMutex {
  public:
    explicit CMutex(bool initially_owned = false);
    bool Lock();
    bool Unlock();

  private:
    std::recursive_mutex mutex_;
};

// Scoped lock over a CMutex; unlocks on destruction if locked.
class TARN_PLATFORM_API CSingleLock {
  public:
    explicit CSingleLock(CMutex* mutex, bool initial_lock = false);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    bool Lock();
    bool Unlock();
    bool IsLocked() const { return locked_; }

  private:
    CMutex* mutex_;
    bool locked_ = false;
};

// Sleep(ms): blocks the calling thread; runs no loop.
TARN_PLATFORM_API void Sleep(unsigned milliseconds);

}  // namespace tarn::platform
