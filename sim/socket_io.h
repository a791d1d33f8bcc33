// Plain POSIX socket helpers of the simulator: an owning descriptor, a
// listener on an IPv4 address, bounded accepts, and writes that give up when
// the simulator stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::sim {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Binds a TCP listener to address:port (port 0: any free one). Throws
// std::system_error on failure. `bound_port` receives the port in use.
Fd listen_tcp(const std::string& address, std::uint16_t port, std::uint16_t& bound_port,
              int backlog = 64);

// A socket bound to a free port of `address` that never listens: while it
// is open, connections to that port are refused.
Fd bind_without_listening(const std::string& address, std::uint16_t& bound_port);

// Waits up to timeout_ms for a connection. Returns an invalid Fd on timeout.
Fd accept_within(int listener, int timeout_ms);

// Waits up to timeout_ms until fd is readable; true when it is.
bool readable_within(int fd, int timeout_ms);

// Writes everything, in pieces of `piece` bytes (0: all at once) with
// `pause_us` between them. Returns false on a socket error or when `stop`
// becomes true; a peer that reads nothing only delays it.
bool send_all(int fd, const void* data, std::size_t size, const std::atomic<bool>& stop,
              std::size_t piece = 0, int pause_us = 0);

void set_no_delay(int fd);

}  // namespace tarn::sim
