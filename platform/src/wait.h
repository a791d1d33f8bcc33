// Bounded waits on one fd, interruptible by the owning CWinThread's stop
// request. Internal to the platform library.
#pragma once

#include <chrono>

namespace tarn::platform::detail {

class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : end_(std::chrono::steady_clock::now() + limit) {}
    std::chrono::milliseconds remaining() const;

  private:
    std::chrono::steady_clock::time_point end_;
};

// Waits until `fd` has `events` (POLLIN/POLLOUT; errors and hang-ups count
// as ready). Returns 0 when ready, ETIMEDOUT when the deadline passed, EINTR
// when the calling CWinThread was asked to end.
int wait_fd(int fd, short events, const Deadline& deadline);

}  // namespace tarn::platform::detail

namespace tarn::platform {
class EventLoop;
class SocketWatcher;
}  // namespace tarn::platform

namespace tarn::platform::detail {
// Removes a watcher from its loop if that loop still exists (a loop may end
// with its thread before the sockets made on it).
void remove_watcher_safely(EventLoop* loop, SocketWatcher* w);
}  // namespace tarn::platform::detail
