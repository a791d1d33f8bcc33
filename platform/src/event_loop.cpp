/*
 * Runs tasks, timers, paint requests and socket notifications on one thread. Each turn of run_once
 * takes them in that order, then sleeps in poll until a socket, a timer or a posted task needs
 * attention. Other threads may hand in work through post, whose queue has its own mutex and whose
 * eventfd ends the sleep. Timers and paints have no lock and belong to the loop's thread. A
 * process-wide mutex guards the set of live loops and, in most places, the watcher lists.
 */
#include "platform/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "wait.h"

namespace tarn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Every live loop, so a socket that outlives its thread's loop can tell.
std::mutex& loops_mutex() {
    // Built on first use, so a loop created during static initialisation elsewhere finds it ready.
    static std::mutex m;
    return m;
}
std::set<const EventLoop*>& live_loops() {
    static std::set<const EventLoop*> s;
    return s;
}

// When set, current() returns this loop instead of the thread's own. The pointer is not owned, so
// it must be set back to null before that loop goes.
thread_local EventLoop* t_loop_override = nullptr;

}  // namespace

namespace detail {
void remove_watcher_safely(EventLoop* loop, SocketWatcher* w) {
    // The lock spans both the check and the removal; the loop's destructor takes the same lock, so
    // the loop cannot disappear in between. The pointer is compared with the set before it is
    // followed.
    std::lock_guard g(loops_mutex());
    if (live_loops().count(loop))
        loop->remove_watcher(w);
}
void set_thread_loop(EventLoop* loop) {
    t_loop_override = loop;
}
}  // namespace detail

struct EventLoop::Impl {
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point next;
        TimerCallback callback;
        // Differs for each set_timer call, so run_timers can tell a timer from a later one under
        // the same owner and id.
        std::uint64_t generation;
    };
    struct Watch {
        // Identifies the registration, not the object: a new watcher at a reused address gets
        // another id.
        std::uint64_t id;
        SocketWatcher* watcher;
    };

    int wake_fd = -1;
    std::mutex tasks_mutex;
    std::deque<Task> tasks;
    std::map<std::pair<TimerOwner, std::uintptr_t>, Timer> timers;
    std::uint64_t next_generation = 1;
    std::vector<std::pair<TimerOwner, Task>> paints;
    std::vector<Watch> watches;  // guarded by loops_mutex() for add/remove
    std::uint64_t next_watch_id = 1;
    int quit_requests = 0;
    int running_depth = 0;

    void drain_wake() {
        std::uint64_t v;
        // One read returns the whole count and resets it, so three posts need one read; the next
        // fails because the descriptor is non-blocking, which ends the loop.
        while (::read(wake_fd, &v, sizeof v) > 0) {
        }
    }

    bool run_tasks() {
        std::deque<Task> now;
        {
            std::lock_guard g(tasks_mutex);
            // Taking the whole queue lets tasks run without the lock, so they can call post
            // themselves. What they post waits for the next turn, and a task that reposts itself
            // cannot starve timers and paints.
            now.swap(tasks);
        }
        for (auto& t : now)
            t();
        return !now.empty();
    }

    bool tasks_pending() {
        std::lock_guard g(tasks_mutex);
        return !tasks.empty();
    }

    bool run_timers() {
        const auto now = Clock::now();
        // Callbacks may add or remove timers, which would upset a walk over the map. The due ones
        // are therefore noted by key and generation and looked up again before each call.
        std::vector<std::pair<std::pair<TimerOwner, std::uintptr_t>, std::uint64_t>> due;
        for (auto& [key, t] : timers) {
            if (t.next <= now)
                due.push_back({key, t.generation});
        }
        for (auto& [key, gen] : due) {
            auto it = timers.find(key);
            if (it == timers.end() || it->second.generation != gen)
                continue;  // replaced or killed
            Timer& t = it->second;
            // The next time is set before the callback runs, so a nested loop inside it does not
            // fire the same tick again. With a 10 ms period, due at 100 and run at 137: 110 is
            // still past, behind is 27 / 10 + 1 = 3, and the next tick is at 140.
            t.next += t.period;
            if (t.next <= now) {
                // Fell behind: skip the missed ticks but keep the phase.
                auto behind = (now - t.next) / t.period + 1;
                t.next += t.period * behind;
            }
            TimerCallback cb = t.callback;  // the callback may replace its own timer
            cb();
        }
        return !due.empty();
    }

    bool run_paints() {
        if (paints.empty())
            return false;
        // Paints requested while these run go into the emptied list and wait for the next turn.
        // The clear is needed because a moved-from vector has no guaranteed content.
        auto now = std::move(paints);
        paints.clear();
        for (auto& [owner, p] : now)
            p();
        return true;
    }

    Clock::time_point next_timer() const {
        // The maximum time point stands for "no timer"; run_once tests for it before computing a
        // wait.
        auto best = Clock::time_point::max();
        for (auto& [key, t] : timers)
            best = std::min(best, t.next);
        return best;
    }

    // Waits for readiness, then delivers socket notifications. Returns true
    // when a notification ran.
    bool poll_and_notify(std::chrono::milliseconds wait) {
        // The wake descriptor takes slot 0 and has no id, so fds[i] belongs to ids[i - 1].
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        fds.push_back({wake_fd, POLLIN, 0});
        {
            std::lock_guard g(loops_mutex());
            for (auto& w : watches) {
                if (w.watcher && w.watcher->wants_notification() && w.watcher->watched_fd() >= 0) {
                    fds.push_back({w.watcher->watched_fd(), POLLIN, 0});
                    ids.push_back(w.id);
                }
            }
        }
        // A check-only pass with no sockets to watch needs no syscall: posted
        // tasks are found in the queue itself, and a wake left set only ends
        // the next real wait early once.
        if (fds.size() == 1 && wait.count() <= 0)
            return false;
        // A negative timeout would make poll wait without limit, hence the lower bound of 0. An
        // interrupted poll counts as a timeout; the caller simply takes another turn.
        int rc =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
        if (rc <= 0)
            return false;
        if (fds[0].revents)
            drain_wake();
        bool ran = false;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Looked up again by id because earlier callbacks may have changed the list. The lock
            // is released before on_ready, which may add or remove watchers and would otherwise
            // deadlock on the same mutex.
            SocketWatcher* w = nullptr;
            {
                std::lock_guard g(loops_mutex());
                for (auto& x : watches) {
                    if (x.id == ids[i - 1])
                        w = x.watcher;
                }
            }
            // Skip watchers removed (or disarmed) by an earlier callback.
            if (!w || !w->wants_notification())
                continue;
            bool readable = fds[i].revents & POLLIN;
            // poll reports these two without being asked. Both flags can be set together, as when
            // a peer has closed but data is still unread.
            bool hangup = fds[i].revents & (POLLHUP | POLLERR);
            w->on_ready(readable, hangup);
            ran = true;
        }
        return ran;
    }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::lock_guard g(loops_mutex());
    live_loops().insert(this);
}

EventLoop::~EventLoop() {
    {
        // Leaving the set first makes later calls of remove_watcher_safely for this loop do
        // nothing.
        std::lock_guard g(loops_mutex());
        live_loops().erase(this);
    }
    if (impl_->wake_fd >= 0)
        ::close(impl_->wake_fd);
}

EventLoop& EventLoop::current() {
    if (t_loop_override)
        return *t_loop_override;
    // Created at the thread's first call and destroyed when the thread ends.
    thread_local EventLoop loop;
    return loop;
}

void EventLoop::post(Task task) {
    {
        std::lock_guard g(impl_->tasks_mutex);
        impl_->tasks.push_back(std::move(task));
    }
    std::uint64_t one = 1;
    // The result can be ignored: a write fails with a full counter, but then the descriptor is
    // readable already and poll wakes anyway.
    [[maybe_unused]] auto n = ::write(impl_->wake_fd, &one, sizeof one);
}

void EventLoop::set_timer(TimerOwner owner, std::uintptr_t id, std::chrono::milliseconds period,
                          TimerCallback callback) {
    // run_timers divides by the period, so zero must not get through.
    if (period.count() < 1)
        period = std::chrono::milliseconds(1);
    impl_->timers[{owner, id}] =
        Impl::Timer{period, Clock::now() + period, std::move(callback), impl_->next_generation++};
}

bool EventLoop::kill_timer(TimerOwner owner, std::uintptr_t id) {
    return impl_->timers.erase({owner, id}) > 0;
}

void EventLoop::kill_timers(TimerOwner owner) {
    std::erase_if(impl_->timers, [owner](const auto& kv) { return kv.first.first == owner; });
}

void EventLoop::request_paint(TimerOwner owner, Task paint) {
    // One request per owner is kept, the earliest; the callback of a repeated request is dropped.
    for (auto& p : impl_->paints) {
        if (p.first == owner)
            return;
    }
    impl_->paints.emplace_back(owner, std::move(paint));
}

void EventLoop::cancel_paint(TimerOwner owner) {
    std::erase_if(impl_->paints, [owner](const auto& p) { return p.first == owner; });
}

void EventLoop::add_watcher(SocketWatcher* w) {
    std::lock_guard g(loops_mutex());
    impl_->watches.push_back({impl_->next_watch_id++, w});
}

// Called with loops_mutex() held (remove_watcher_safely) or from the owning
// thread; takes the lock itself only when not already held.
void EventLoop::remove_watcher(SocketWatcher* w) {
    std::erase_if(impl_->watches, [w](const Impl::Watch& x) { return x.watcher == w; });
}

bool EventLoop::run_once(std::chrono::milliseconds max_wait) {
    bool ran = impl_->run_tasks();
    ran |= impl_->run_timers();
    ran |= impl_->run_paints();
    auto wait = max_wait;
    // If something ran or is waiting, the sockets are checked without sleeping, so the caller gets
    // control back soon and new work is not delayed.
    if (ran || impl_->tasks_pending() || !impl_->paints.empty())
        wait = std::chrono::milliseconds(0);
    auto next = impl_->next_timer();
    if (next != Clock::time_point::max()) {
        // The cast truncates: 2.4 ms left becomes 2, and the step below makes it 3.
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // Round up so a wait never ends just before the timer is due.
        if (next - Clock::now() > until)
            until += std::chrono::milliseconds(1);
        wait = std::min(wait, std::max(until, std::chrono::milliseconds(0)));
    }
    ran |= impl_->poll_and_notify(wait);
    return ran;
}

bool EventLoop::process_pending() {
    return run_once(std::chrono::milliseconds(0));
}

void EventLoop::run_for(std::chrono::milliseconds duration) {
    run_until([] { return false; }, duration);
}

bool EventLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    ++impl_->running_depth;
    bool result = false;
    for (;;) {
        // The predicate comes before the quit and time checks, so it is tested at least once even
        // with a zero timeout, and a result already reached is not lost. Timeout and quit both
        // return false.
        if ((result = done()))
            break;
        if (impl_->quit_requests > 0) {
            // Each request ends one running loop, the innermost; two calls of quit unwind two
            // nested levels.
            --impl_->quit_requests;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (end <= Clock::now())
            break;
        // Check the predicate at least every 5 ms.
        run_once(std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(5)));
    }
    --impl_->running_depth;
    return result;
}

void EventLoop::run_forever() {
    ++impl_->running_depth;
    for (;;) {
        if (impl_->quit_requests > 0) {
            --impl_->quit_requests;
            break;
        }
        run_once(std::chrono::milliseconds(50));
    }
    --impl_->running_depth;
}

void EventLoop::quit() {
    // Ignored when no loop is running; a stored request would end the next run at once.
    if (impl_->running_depth > 0)
        ++impl_->quit_requests;
}

int EventLoop::wake_fd() const {
    return impl_->wake_fd;
}

}  // namespace tarn::platform
