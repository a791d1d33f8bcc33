/*
 * Polls one descriptor until it is ready, time runs out or the thread is asked to stop. The limit
 * is a fixed point on the steady clock, so interrupted polls do not extend the wait.
 */
#include "wait.h"

#include <poll.h>

#include <cerrno>

#include "platform/thread.h"

namespace tarn::platform::detail {

std::chrono::milliseconds Deadline::remaining() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    // Clamped because poll takes a negative timeout as "wait without limit".
    return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

int wait_fd(int fd, short events, const Deadline& deadline) {
    const int stop_fd = CWinThread::current_stop_fd();
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const nfds_t n = stop_fd >= 0 ? 2 : 1;
        auto left = deadline.remaining();
        int rc = ::poll(p, n, static_cast<int>(left.count()));
        if (rc < 0) {
            // A signal only restarts the poll, so EINTR from this function means a stop request.
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 2 && (p[1].revents & POLLIN))
            return EINTR;
        if (rc > 0 && p[0].revents)
            return 0;
        if (deadline.remaining().count() <= 0)
            return ETIMEDOUT;
    }
}

}  // namespace tarn::platform::detail
