// A minimal device for the cases the simulator does not stage: it listens on
// a loopback address at port 1600, accepts one command connection and
// answers each received line with whatever the test's function returns.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace video::testing {

// Plays the device side of a line protocol on one background thread. Listen binds and starts the
// thread, which accepts a single connection, splits what arrives into lines, records each line and
// sends back the answer. The answer function runs on that thread, so whatever it shares with the
// test needs its own protection. Lines hands out a copy under the mutex and may be called while
// the peer is running.
class ScriptedPeer {
  public:
    using Answer = std::function<std::string(const std::string& line)>;

    explicit ScriptedPeer(Answer answer) : answer_(std::move(answer)) {}
    ~ScriptedPeer() {
        // The flag must be set before the join, or the thread could wait forever. The listener is
        // closed last because the thread may still be polling it.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    // Listens on address:1600; false when that is taken.
    bool Listen(const std::string& address) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1600);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            // Keeps the destructor from closing the same descriptor twice.
            listener_ = -1;
            return false;
        }
        // Started only once the socket listens, so a client can connect as soon as Listen returns
        // true.
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }

  private:
    bool WaitReadable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 20 ms so that a stop is noticed quickly. A closed connection also
            // counts as readable, and recv then reports the end.
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Serve() {
        if (!WaitReadable(listener_))
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        // Holds an unfinished line between reads: "STA" followed by "RT\n" is answered once, as
        // "START".
        std::string pending;
        char buf[512];
        while (WaitReadable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                {
                    // The line is recorded before its reply is sent, so a client that has the
                    // reply will find the line in Lines. The lock is released before answer_ runs,
                    // which may therefore call Lines itself.
                    std::lock_guard<std::mutex> g(m_);
                    lines_.push_back(line);
                }
                const std::string reply = answer_(line);
                // An empty answer sends nothing. MSG_NOSIGNAL turns a write to a closed connection
                // into an error instead of a signal that would end the test process.
                if (!reply.empty())
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    Answer answer_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace video::testing
