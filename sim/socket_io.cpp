/*
 * Wraps IPv4 TCP sockets so that waiting for a peer takes bounded steps. The setup functions parse
 * the address, create a socket, bind it and report the real port; an Fd owns the socket from the
 * start, so a throw on the way closes it. Setup failures throw, while a failed wait, accept or
 * send shows in the return value.
 */
#include "sim/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace tarn::sim {

void Fd::reset(int fd) {
    // The new descriptor must not be the one already held, which would be closed here and then
    // kept.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

namespace {
sockaddr_in make_address(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + address);
    }
    return sa;
}

std::uint16_t local_port(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return ntohs(sa.sin_port);
}
}  // namespace

Fd listen_tcp(const std::string& address, std::uint16_t port, std::uint16_t& bound_port,
              int backlog) {
    sockaddr_in sa = make_address(address, port);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "bind " + address + ":" + std::to_string(port));
    }
    if (::listen(fd.get(), backlog) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
    // With port 0 the kernel picks the port at bind, so it has to be asked which one it chose.
    bound_port = local_port(fd.get());
    return fd;
}

Fd bind_without_listening(const std::string& address, std::uint16_t& bound_port) {
    sockaddr_in sa = make_address(address, 0);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind " + address);
    }
    bound_port = local_port(fd.get());
    return fd;
}

Fd accept_within(int listener, int timeout_ms) {
    if (!readable_within(listener, timeout_ms)) {
        return Fd();
    }
    // A failed accept gives -1, so callers see the same invalid Fd as on a timeout.
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeout_ms);
    // A hang-up or socket error also counts as readable, and the next read reports it. A failed or
    // interrupted poll counts as not readable.
    return n > 0;
}

bool send_all(int fd, const void* data, std::size_t size, const std::atomic<bool>& stop,
              std::size_t piece, int pause_us) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    std::size_t left = size;
    while (left > 0) {
        if (stop.load()) {
            return false;
        }
        std::size_t chunk = piece == 0 ? left : std::min(piece, left);
        pollfd p{fd, POLLOUT, 0};
        // Waking every 100 ms bounds how long a raised `stop` goes unnoticed when the peer reads
        // nothing.
        int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            continue;  // the peer is not reading; check `stop` and wait again
        }
        // The chunk may exceed the free buffer space, so MSG_DONTWAIT takes what fits instead of
        // blocking. MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE.
        ssize_t n = ::send(fd, at, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        // Pauses only after a full piece with more to follow: 10 bytes in pieces of 4 go out as 4,
        // 4 and 2 with two pauses.
        if (piece != 0 && pause_us > 0 && left > 0 && static_cast<std::size_t>(n) == chunk) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        }
    }
    return true;
}

void set_no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace tarn::sim
