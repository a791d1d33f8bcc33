// A scripted TCP peer on 127.0.0.1, port 0 (any free port), for the socket
// tests: it accepts one connection and runs a script on its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tarn::platform::testing {

class LoopbackPeer {
  public:
    using Script = std::function<void(int fd)>;

    explicit LoopbackPeer(Script script) : script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;  // bounded: nobody came
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            script_(fd);
            if (!keep_open_)
                ::close(fd);
        });
    }
    ~LoopbackPeer() {
        if (thread_.joinable())
            thread_.join();
        ::close(listen_fd_);
    }
    unsigned port() const { return port_; }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    // Script helpers.
    static void send_text(int fd, const std::string& s) {
        ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }
    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Reads until the other side closes or shuts down its sending side, or
    // `ms` pass; returns what was read.
    static std::string read_until_eof(int fd, int ms) {
        std::string got;
        char buf[256];
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Close with a reset, so the other side's next write fails.
    static void reset(int fd) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    void keep_open() { keep_open_ = true; }

  private:
    Script script_;
    int listen_fd_ = -1;
    unsigned port_ = 0;
    bool keep_open_ = false;
    std::thread thread_;
};

}  // namespace tarn::platform::testing
