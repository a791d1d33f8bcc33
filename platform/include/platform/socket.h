// TCP sockets over POSIX.
//
// CAsyncSocket is the socket with notifications: once created on a thread it
// is watched by that thread's EventLoop, which calls OnReceive when data has
// arrived and OnClose when the peer has closed, only from the loop's idle
// wait. Like the system this stands in for, a "data arrived" notification is
// given once and re-armed by the next Receive (or socket-file read), so a
// socket whose data nobody reads does not spin the loop.
//
// CSocket is the blocking socket: Connect, Send and Receive wait until they
// complete, each bounded by its time limit (Settings, or SetTimeLimits). A
// wait never runs the event loop, so no notification is delivered inside a
// blocking call. A wait on a CWinThread also ends when that thread is asked
// to end. Expiry or interruption is reported like a socket error (false /
// SOCKET_ERROR here, CFileException from CSocketFile).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/settings.h"

namespace tarn::platform {

// Makes the socket layer usable (ignores SIGPIPE process-wide so a write to a
// closed peer is an error, not a signal). Always succeeds on Linux.
TARN_PLATFORM_API bool AfxSocketInit();

inline constexpr int SOCKET_ERROR = -1;
inline constexpr int SOCK_STREAM_TYPE = 1;  // the only socket type supported

// Notification kinds (mask 63 asks for all six).
enum : long {
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20,
    FD_ALL_EVENTS = 63,
};

class TARN_PLATFORM_API CAsyncSocket {
  public:
    enum { receives = 0, sends = 1, both = 2 };  // ShutDown directions

    CAsyncSocket();
    virtual ~CAsyncSocket();  // closes; never outlives its notifications
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Create a TCP socket bound to `local_address` (nullptr or "" = any) and
    // `port` (0 = any). Only stream sockets exist; `event_mask` chooses the
    // notifications (FD_READ and FD_CLOSE are the ones delivered).
    bool Create(unsigned port = 0, int socket_type = SOCK_STREAM_TYPE,
                long event_mask = FD_ALL_EVENTS, const char* local_address = nullptr);
    // Resolve `host` (dotted IPv4 or a host name, getaddrinfo) and connect.
    // Blocks up to the connect time limit; true when connected.
    virtual bool Connect(const std::string& host, unsigned port);
    // Send up to `length` bytes (all of them for CSocket). Returns the count
    // or SOCKET_ERROR.
    virtual int Send(const void* buffer, int length, int flags = 0);
    // Receive up to `length` bytes: >0 data, 0 end of stream, SOCKET_ERROR
    // on an error or an expired time limit. Re-arms OnReceive.
    virtual int Receive(void* buffer, int length, int flags = 0);
    // shutdown(2) in the given direction (sends = 1).
    bool ShutDown(int how = sends);
    // Close the fd and stop notifications. Safe to call twice.
    virtual void Close();
    // The closing drain: shutdown(sends), then receive into a 50-byte scratch
    // buffer, dropping the bytes, until a receive gives 0 (the peer closed)
    // or fails, or the drain time limit passes (as a whole, not per receive).
    // Does not close. Returns true when the peer closed its side in time.
    bool ShutDownAndDrain();

    bool IsValid() const { return fd_ >= 0; }
    int GetFd() const { return fd_; }
    // The local port after Create/Connect (tests), 0 when unknown.
    unsigned GetLocalPort() const;
    // errno of the last failure (0 when none), ETIMEDOUT after an expiry.
    int GetLastError() const { return last_error_; }

    // Per-socket time limits; default to Settings::current() at Create.
    void SetTimeLimits(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                       std::chrono::milliseconds write);
    void SetDrainTimeLimit(std::chrono::milliseconds drain) { drain_limit_ = drain; }
    std::chrono::milliseconds ReadTimeLimit() const { return read_limit_; }

    // Notifications, on the creating thread's loop, while it is idle.
    virtual void OnReceive(int error_code);
    virtual void OnClose(int error_code);

    // Blocking helpers shared with CSocketFile. Each waits at most `limit`
    // and fails with ETIMEDOUT (or EINTR when the thread is asked to end).
    int ReceiveWithin(void* buffer, int length, std::chrono::milliseconds limit);
    int SendAllWithin(const void* buffer, int length, std::chrono::milliseconds limit);

  protected:
    int fd_ = -1;
    int last_error_ = 0;
    long event_mask_ = 0;
    std::chrono::milliseconds connect_limit_{};
    std::chrono::milliseconds read_limit_{};
    std::chrono::milliseconds write_limit_{};
    std::chrono::milliseconds drain_limit_{};

  private:
    class Watcher;
    friend class Watcher;
    Watcher* watcher_ = nullptr;  // owned; lives on the creating thread's loop
    void rearm();
};

// The blocking socket: Send sends everything, Receive waits for data.
class TARN_PLATFORM_API CSocket : public CAsyncSocket {
  public:
    CSocket() = default;
    int Send(const void* buffer, int length, int flags = 0) override;
    int Receive(void* buffer, int length, int flags = 0) override;
};

}  // namespace tarn::platform
