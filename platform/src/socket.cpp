/*
 * Wraps a non-blocking IPv4 TCP socket that can be used through event loop notifications or
 * through calls that wait up to a time limit. Create opens the descriptor and, if read or close
 * events are wanted, a watcher on the calling thread's loop; Connect comes after it. A
 * notification disarms the watcher and a receive arms it again, so a handler has to read before it
 * hears of more data. The base class sends and receives without waiting, while CSocket uses the
 * waiting versions.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/thread.h"
#include "wait.h"

namespace tarn::platform {

bool AfxSocketInit() {
    // A write to a peer that has gone must be an error we can catch, not a
    // signal that ends the process.
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    return done;
}

// Watches the socket on the loop of the thread that created it. Disarmed
// after each "data arrived" notification until the next receive.
class CAsyncSocket::Watcher : public SocketWatcher {
  public:
    Watcher(CAsyncSocket* owner, EventLoop* loop) : owner_(owner), loop_(loop) {
        loop_->add_watcher(this);
    }
    ~Watcher() override { detail::remove_watcher_safely(loop_, this); }
    int watched_fd() const override { return owner_->fd_; }
    // Once closed_ is set it stays set, so the watcher asks for no more notifications after the
    // connection has ended.
    bool wants_notification() const override { return armed_ && !closed_ && owner_->fd_ >= 0; }
    void on_ready(bool readable, bool hangup) override {
        // Disarmed before the callback, because a receive inside OnReceive arms it again; doing
        // this afterwards would undo that and lose later data.
        armed_ = false;
        char probe;
        // Peeking leaves the byte in the queue for the real receive. A result of 1 means data and
        // 0 means that the peer has finished sending.
        ssize_t n = readable ? ::recv(owner_->fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
        CAsyncSocket* owner = owner_;  // the callback may destroy us
        if (n > 0) {
            if (owner->event_mask_ & FD_READ)
                owner->OnReceive(0);
            return;
        }
        // Woken with nothing to read and no hangup: no event to report, so keep watching.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hangup) {
            armed_ = true;
            return;
        }
        // Set before OnClose, since that callback may destroy this watcher and no member may be
        // touched afterwards.
        closed_ = true;
        int err = n < 0 ? errno : 0;
        if (owner->event_mask_ & FD_CLOSE)
            owner->OnClose(err);
    }
    void rearm() { armed_ = true; }

  private:
    CAsyncSocket* owner_;
    EventLoop* loop_;
    bool armed_ = true;
    bool closed_ = false;
};

// The limits are copied here, so a later change of Settings does not affect a socket that already
// exists.
CAsyncSocket::CAsyncSocket() {
    Settings s = Settings::current();
    connect_limit_ = s.connect_timeout;
    read_limit_ = s.read_timeout;
    write_limit_ = s.write_timeout;
    drain_limit_ = s.drain_timeout;
}

CAsyncSocket::~CAsyncSocket() {
    Close();
}

// Fails on an object that is already open; Close must come first. The descriptor stays in a local
// variable until setup has succeeded, so a failure leaves the object closed and Create can be
// tried again.
bool CAsyncSocket::Create(unsigned port, int socket_type, long event_mask,
                          const char* local_address) {
    if (fd_ >= 0 || socket_type != SOCK_STREAM_TYPE || port > 65535)
        return false;
    AfxSocketInit();
    // Non-blocking, so that Connect can bound its wait; close-on-exec, so that programs started
    // from this process do not inherit the connection.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (local_address && *local_address &&
        ::inet_pton(AF_INET, local_address, &local.sin_addr) != 1) {
        ::close(fd);
        last_error_ = EINVAL;
        return false;
    }
    // With port 0 and no local address there is nothing to bind, and the system picks both when
    // connecting.
    if (port != 0 || (local_address && *local_address)) {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            last_error_ = errno;
            ::close(fd);
            return false;
        }
    }
    // Must be set before the watcher is made, since the watcher reads the descriptor through its
    // owner.
    fd_ = fd;
    event_mask_ = event_mask;
    last_error_ = 0;
    if (event_mask & (FD_READ | FD_CLOSE))
        watcher_ = new Watcher(this, &EventLoop::current());
    return true;
}

bool CAsyncSocket::Connect(const std::string& host, unsigned port) {
    if (fd_ < 0 || port == 0 || port > 65535 || host.empty()) {
        last_error_ = EINVAL;
        return false;
    }
    addrinfo hints{};
    // Restricted to IPv4 to match the family of the socket that Create opened.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
        last_error_ = EHOSTUNREACH;
        return false;
    }
    // One deadline shared by the addresses tried. It starts after the name lookup, whose time is
    // not counted.
    const auto deadline = detail::Deadline(connect_limit_);
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        int rc = ::connect(fd_, a->ai_addr, a->ai_addrlen);
        if (rc == 0) {
            ok = true;
            break;
        }
        // An immediate failure moves on to the next address. An attempt that is under way is
        // waited for and ends the loop, whatever its outcome.
        if (errno != EINPROGRESS) {
            last_error_ = errno;
            continue;
        }
        // The socket becomes writable once the attempt is decided, for better or worse, so the
        // outcome still has to be examined below.
        int w = detail::wait_fd(fd_, POLLOUT, deadline);
        if (w != 0) {
            last_error_ = w;
            break;  // timed out or interrupted: the socket is no longer usable
        }
        // Connected if the peer is known, or if it reset the connection
        // after accepting it (ECONNRESET, where a refusal is ECONNREFUSED):
        // a blocking connect would have succeeded then, and the reset shows
        // at the first read or write.
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0) {
            ok = true;
        } else {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == ECONNRESET || err == EPIPE)
                ok = true;
            else
                last_error_ = err ? err : ECONNREFUSED;
        }
        break;  // a failed non-blocking connect leaves the fd unusable
    }
    ::freeaddrinfo(found);
    if (ok) {
        // Small writes go out at once instead of being held back to be joined with later ones.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        last_error_ = 0;
    }
    return ok;
}

// Makes one attempt and may take fewer bytes than offered, so the caller must look at the count. A
// full send buffer is reported as SOCKET_ERROR with EAGAIN or EWOULDBLOCK in last_error_.
int CAsyncSocket::Send(const void* buffer, int length, int) {
    if (fd_ < 0 || length < 0) {
        last_error_ = EBADF;
        return SOCKET_ERROR;
    }
    ssize_t n = ::send(fd_, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        last_error_ = errno;
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int CAsyncSocket::Receive(void* buffer, int length, int) {
    if (fd_ < 0 || length < 0) {
        last_error_ = EBADF;
        return SOCKET_ERROR;
    }
    ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    // Armed whatever the result, so a handler whose read found nothing still hears of later data.
    rearm();
    if (n < 0) {
        last_error_ = errno;
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

// Returns as soon as some bytes are there, which may be fewer than length. For a non-zero length,
// 0 means that the peer has finished sending.
int CAsyncSocket::ReceiveWithin(void* buffer, int length, std::chrono::milliseconds limit) {
    if (fd_ < 0 || length < 0) {
        last_error_ = EBADF;
        return SOCKET_ERROR;
    }
    // Set once for the call, so interruptions and repeated waits do not extend the limit.
    const auto deadline = detail::Deadline(limit);
    for (;;) {
        // Reads before waiting, so data already queued is returned without delay.
        ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
        if (n >= 0) {
            rearm();
            return static_cast<int>(n);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            last_error_ = errno;
            rearm();
            return SOCKET_ERROR;
        }
        if (int w = detail::wait_fd(fd_, POLLIN, deadline); w != 0) {
            last_error_ = w;
            rearm();
            return SOCKET_ERROR;
        }
    }
}

// Returns the full length or SOCKET_ERROR. After an error part of the data may already have gone
// out, and how much is not reported, so sending the buffer again could repeat bytes.
int CAsyncSocket::SendAllWithin(const void* buffer, int length, std::chrono::milliseconds limit) {
    if (fd_ < 0 || length < 0) {
        last_error_ = EBADF;
        return SOCKET_ERROR;
    }
    const auto* p = static_cast<const char*>(buffer);
    int done = 0;
    // Continues after what was accepted: if 4 of 10 bytes go out, the next try offers 6 from
    // offset 4.
    while (done < length) {
        ssize_t n = ::send(fd_, p + done, static_cast<std::size_t>(length - done),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            last_error_ = errno;
            return SOCKET_ERROR;
        }
        // Each wait for room is bounded by the limit afresh: a peer that
        // reads slowly but steadily is not an error.
        if (int w = detail::wait_fd(fd_, POLLOUT, detail::Deadline(limit)); w != 0) {
            last_error_ = w;
            return SOCKET_ERROR;
        }
    }
    return done;
}

bool CAsyncSocket::ShutDown(int how) {
    if (fd_ < 0)
        return false;
    // A value other than receives or sends shuts down both directions.
    int h = how == receives ? SHUT_RD : how == sends ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd_, h) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

// Ends our sending side, then reads and discards until the peer ends its own. True means the
// peer's end was seen; false means an error or that time ran out.
bool CAsyncSocket::ShutDownAndDrain() {
    if (fd_ < 0)
        return false;
    ShutDown(sends);
    const auto deadline = detail::Deadline(drain_limit_);
    char scratch[50];
    for (;;) {
        // Each read gets just the time still left, so a peer that keeps sending cannot stretch the
        // drain past its limit.
        auto left = deadline.remaining();
        // A drain limit of zero skips this test, and the remaining time goes straight to the read.
        if (left.count() <= 0 && drain_limit_.count() > 0)
            return false;
        int n = ReceiveWithin(scratch, sizeof scratch, left);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

void CAsyncSocket::Close() {
    // The watcher goes first, while the descriptor is still open: once closed, its number can be
    // reused for another file. Calling Close again does nothing, as both members are already
    // reset.
    delete watcher_;
    watcher_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Gives 0 when the socket is not open or the query fails, and also while no port has been assigned
// yet.
unsigned CAsyncSocket::GetLocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// The drain limit is not among these and keeps the value taken at construction.
void CAsyncSocket::SetTimeLimits(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                                 std::chrono::milliseconds write) {
    connect_limit_ = connect;
    read_limit_ = read;
    write_limit_ = write;
}

// Does nothing by default: the data stays queued, and the watcher stays disarmed until something
// receives.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnClose(int) {}

// There is no watcher if Create was asked for neither read nor close events.
void CAsyncSocket::rearm() {
    if (watcher_)
        watcher_->rearm();
}

// Unlike the base version, sends the whole buffer or fails, with the write limit applied to each
// wait for room.
int CSocket::Send(const void* buffer, int length, int) {
    return SendAllWithin(buffer, length, write_limit_);
}

// Waits up to the read limit for the first bytes; the count may still be smaller than length.
int CSocket::Receive(void* buffer, int length, int) {
    return ReceiveWithin(buffer, length, read_limit_);
}

}  // namespace tarn::platform
