// A bare device for the cases the simulator does not stage: it listens on
// a loopback address at port 1600, serves one connection after another and
// hands each received line to the test's script, which returns the bytes to
// send and whether to close the connection after them. With `flood` set it
// sends that text again and again, without a line end, until the peer stops
// reading or the test ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace video::testing {

class LinePeer {
  public:
    struct Step {
        std::string send;
        bool close = false;
        bool flood = false;
    };
    using Script = std::function<Step(const std::string& line)>;
    // A reply for each line, the connection kept open.
    using Answer = std::function<std::string(const std::string& line)>;

    explicit LinePeer(Script script) : script_(std::move(script)) {}
    explicit LinePeer(Answer answer)
        : script_([answer = std::move(answer)](const std::string& line) {
              return Step{answer(line)};
          }) {}
    ~LinePeer() {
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
            ::listen(listener_, 8) != 0) {
            ::close(listener_);
            listener_ = -1;
            return false;
        }
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    std::size_t BytesFlooded() const { return flooded_; }

  private:
    bool Wait(int fd, short events) {
        while (!stop_) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Serve() {
        while (Wait(listener_, POLLIN)) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            ServeOne(fd);
            ::close(fd);
        }
    }

    void ServeOne(int fd) {
        std::string pending;
        char buf[512];
        while (Wait(fd, POLLIN)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                {
                    std::lock_guard<std::mutex> g(m_);
                    lines_.push_back(line);
                }
                const Step step = script_(line);
                if (step.flood) {
                    Flood(fd, step.send);
                    return;
                }
                if (!step.send.empty())
                    ::send(fd, step.send.data(), step.send.size(), MSG_NOSIGNAL);
                if (step.close)
                    return;
            }
        }
    }

    void Flood(int fd, const std::string& text) {
        while (Wait(fd, POLLOUT)) {
            const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return;
            if (n > 0)
                flooded_ += static_cast<std::size_t>(n);
        }
    }

    Script script_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> flooded_{0};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace video::testing
