/*
 * Runs a worker thread around its own event loop, with a suspended start, a cooperative stop and
 * idle callbacks, and adds thin lock wrappers. run() waits to be resumed, publishes the loop and
 * the stop descriptor to its thread, then alternates between queued tasks and OnIdle until an exit
 * is requested, and finishes with ExitInstance. RequestExit addresses each place where the thread
 * may be waiting: the eventfd is for descriptor waits, the empty task for the loop and the
 * notification for the suspended start.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>

namespace tarn::platform {

namespace detail {
void set_thread_loop(EventLoop* loop);
}

namespace {
// -1 means that waits on this thread have no stop request to watch, as on threads not started
// through CWinThread and during ExitInstance.
thread_local int t_stop_fd = -1;
}

struct CWinThread::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool resumed = false;
    int stop_fd = -1;
    EventLoop loop;  // the thread's own loop; lives as long as the object
};

CWinThread::CWinThread() : state_(std::make_shared<State>()) {
    // wait_fd polls this descriptor without reading it, so a single write keeps it readable for
    // later waits too.
    state_->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CWinThread::~CWinThread() {
    RequestExit();
    Join();
    if (state_->stop_fd >= 0)
        ::close(state_->stop_fd);
}

bool CWinThread::CreateThread(unsigned flags) {
    // A thread stays joinable after run() has returned, so it must be joined before this object
    // can start another.
    if (thread_.joinable())
        return false;
    {
        std::lock_guard g(state_->mutex);
        state_->resumed = !(flags & CREATE_SUSPENDED);
    }
    try {
        // Set before the thread starts, because run() clears it at its end; setting it afterwards
        // could undo that and leave a timed Join waiting.
        running_ = true;
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

namespace {
void apply_priority(pthread_t thread, int priority) {
    // SCHED_IDLE: the thread runs only when nothing else wants the CPU.
    // Refusal leaves the priority as it was.
    sched_param p{};
    p.sched_priority = 0;
    ::pthread_setschedparam(thread, priority <= THREAD_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER,
                            &p);
}
}  // namespace

bool CWinThread::SetThreadPriority(int priority) {
    priority_ = priority;
    std::lock_guard g(state_->mutex);
    // Before the thread is resumed the value is only remembered; run() applies it when it wakes.
    if (running_ && state_->resumed && thread_.joinable())
        apply_priority(thread_.native_handle(), priority);
    return true;
}

void CWinThread::ResumeThread() {
    {
        std::lock_guard g(state_->mutex);
        state_->resumed = true;
    }
    state_->cv.notify_all();
}

void CWinThread::RequestExit() {
    exit_requested_ = true;
    std::uint64_t one = 1;
    if (state_->stop_fd >= 0) {
        [[maybe_unused]] auto n = ::write(state_->stop_fd, &one, sizeof one);
    }
    state_->loop.post([] {});
    state_->cv.notify_all();
}

bool CWinThread::Join(std::chrono::milliseconds limit) {
    if (!thread_.joinable())
        return true;
    // A thread cannot wait for its own end, so a call from the thread itself is refused.
    if (thread_.get_id() == std::this_thread::get_id())
        return false;
    // std::thread has no timed join, so a limited wait checks running_ every millisecond. run()
    // clears that flag as its last step, which leaves the join below little to wait for. A limit
    // of max() skips the polling.
    if (limit != std::chrono::milliseconds::max()) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (running_)
            return false;
    }
    thread_.join();
    return true;
}

void CWinThread::PostTask(EventLoop::Task task) {
    state_->loop.post(std::move(task));
}

bool CWinThread::OnIdle(long) {
    return false;
}

int CWinThread::current_stop_fd() {
    return t_stop_fd;
}

void CWinThread::run() {
    {
        std::unique_lock g(state_->mutex);
        // When an exit request is what ends this wait, InitInstance is skipped below but
        // ExitInstance still runs.
        state_->cv.wait(g, [this] { return state_->resumed || exit_requested_.load(); });
    }
    {
        std::lock_guard g(state_->mutex);
        if (priority_ != THREAD_PRIORITY_NORMAL)
            apply_priority(::pthread_self(), priority_);
    }
    detail::set_thread_loop(&state_->loop);
    t_stop_fd = state_->stop_fd;
    if (!exit_requested_ && InitInstance()) {
        long count = 0;
        while (!exit_requested_) {
            if (state_->loop.process_pending())
                count = 0;
            if (exit_requested_)
                break;
            // True asks for another call with a count one higher, after pending tasks have had
            // their turn. False ends the idle round and hands the thread to the loop with a 5 ms
            // limit.
            if (OnIdle(count)) {
                ++count;
                continue;
            }
            count = 0;
            state_->loop.run_once(std::chrono::milliseconds(5));
        }
    }
    // ExitInstance closes connections in order; its drain is bounded by the
    // drain time limit, not cut short by the stop request.
    t_stop_fd = -1;
    exit_code_ = ExitInstance();
    detail::set_thread_loop(nullptr);
    running_ = false;
}

CMutex::CMutex(bool initially_owned) {
    if (initially_owned)
        mutex_.lock();
}
bool CMutex::Lock() {
    mutex_.lock();
    return true;
}
bool CMutex::Unlock() {
    mutex_.unlock();
    return true;
}

CSingleLock::CSingleLock(CMutex* mutex, bool initial_lock) : mutex_(mutex) {
    if (initial_lock)
        Lock();
}
CSingleLock::~CSingleLock() {
    Unlock();
}
bool CSingleLock::Lock() {
    // Locking twice through the same object takes the mutex once, so the single unlock in the
    // destructor balances it.
    if (!mutex_ || locked_)
        return locked_;
    locked_ = mutex_->Lock();
    return locked_;
}
bool CSingleLock::Unlock() {
    if (!mutex_ || !locked_)
        return false;
    locked_ = false;
    return mutex_->Unlock();
}

void Sleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace tarn::platform
