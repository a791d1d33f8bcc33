/*
 * Plays the client's side of the protocol and judges the pictures that come back. A Connection
 * owns one non-blocking socket, and its reads wait in poll against a deadline fixed at the start
 * of the call, so a trickle of bytes cannot extend it. read_line and read_bytes share buffer_,
 * where bytes received beyond the request wait for the next call. read_frame builds on read_bytes
 * and header_fault; the decoders turn its data into RGB for psnr and bars_look_right.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace simtest {

namespace {
using Clock = std::chrono::steady_clock;

// A passed deadline gives 0 and not a negative number, which poll would take as waiting forever.
// With 0, poll still reports data that is already there.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    // Without this both objects would own the descriptor, and the destructor of the moved-from one
    // would close it under the new owner.
    other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    // On self-assignment close() would drop the very socket and buffer about to be moved.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

bool Connection::open(const std::string& address, std::uint16_t port, int timeout_ms) {
    close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        return false;
    }
    // The socket is non-blocking so that connect returns at once and the wait below can be limited
    // to timeout_ms.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        return false;
    }
    int r = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd_, POLLOUT, 0};
        // poll reports the socket writable when the attempt has finished, whether it worked or
        // not; SO_ERROR holds the outcome. On a timeout r keeps its failure value and the socket
        // is closed below.
        if (::poll(&p, 1, timeout_ms) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
    }
    if (r != 0) {
        close();
        return false;
    }
    return true;
}

void Connection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Leftover bytes must not be read as the start of the next connection's data, since open()
    // reuses the object.
    buffer_.clear();
}

// Ends only the sending direction; the object can still read what the peer sends until it closes.
void Connection::shutdown_send() {
    ::shutdown(fd_, SHUT_WR);
}

bool Connection::send(const std::string& bytes) {
    std::size_t done = 0;
    // The five seconds cover the whole message, not each piece.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, ms_left(deadline)) != 1) {
            return false;
        }
        // send may accept only part of the data, so the loop continues from `done`. MSG_NOSIGNAL
        // turns a connection closed by the peer into an error return, where SIGPIPE would end the
        // test program.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the line without its newline and keeps what follows it for the next read. On a timeout
// or close an unfinished line stays in buffer_, so a later call can still complete it.
std::optional<std::string> Connection::read_line(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::size_t at = buffer_.find('\n');
        if (at != std::string::npos) {
            std::string line = buffer_.substr(0, at);
            buffer_.erase(0, at + 1);
            return line;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) != 1) {
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A reply is matched to its command only by order. After a timeout, a late reply would be returned
// as the answer to the next command.
std::optional<std::string> Connection::command(const std::string& text, int timeout_ms) {
    if (!send_line(text)) {
        return std::nullopt;
    }
    return read_line(timeout_ms);
}

// On a timeout or close this returns fewer than n bytes, and those are removed from the buffer
// too, so callers must check the size.
std::string Connection::read_bytes(std::size_t n, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (buffer_.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) != 1) {
            break;
        }
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
    buffer_.erase(0, out.size());
    return out;
}

std::string Connection::read_until_closed(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Bytes left over from earlier reads come first in the result. A moved-from string has no
    // guaranteed content, hence the clear().
    std::string out = std::move(buffer_);
    buffer_.clear();
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) != 1) {
            // A timeout, a close and an error all return what has arrived, so the caller cannot
            // tell them apart; closed_by_peer does that.
            return out;
        }
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return out;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
}

bool Connection::closed_by_peer(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) != 1) {
            return false;
        }
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        // A reset counts as closed, since a peer that closes with unread input may send one in
        // place of a normal end. Data received before it is thrown away.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

// Records how many bytes each recv returned. It reads the socket directly and ignores buffer_, so
// it suits a connection with nothing buffered. TCP keeps no message boundaries, so one entry may
// cover several sends.
std::vector<std::size_t> Connection::receive_sizes(std::size_t n, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    while (total < n) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) != 1) {
            break;
        }
        char chunk[65536];
        // Limiting the read to n - total leaves everything after the first n bytes in the socket
        // for later calls.
        ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, n - total), 0);
        if (got <= 0) {
            break;
        }
        sizes.push_back(static_cast<std::size_t>(got));
        total += static_cast<std::size_t>(got);
    }
    return sizes;
}

// Fills h completely before checking it, so the fields can be inspected even when a fault is
// returned. The highest byte read is b[32], so b must hold at least 33 bytes.
std::optional<std::string> header_fault(const std::uint8_t* b, Header& h) {
    // Reads n bytes with the most significant first: 0x07 0xD2 gives 7 * 256 + 210 = 2002.
    auto be = [&](int at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 8) | b[at + i];
        }
        return v;
    };
    h.number = static_cast<std::int16_t>(be(0, 2));
    h.flag = b[2];
    h.length = static_cast<std::uint32_t>(be(4, 4));
    h.year = static_cast<int>(be(8, 2));
    h.month = b[10];
    h.day = b[11];
    h.weekday = b[12];
    h.hour = b[13];
    h.minute = b[14];
    h.second = b[15];
    h.type = static_cast<char>(b[16]);
    h.sequence = static_cast<std::uint32_t>(be(17, 4));
    h.send_time_us = be(21, 8);
    h.picture_number = static_cast<std::uint32_t>(be(29, 4));
    if (h.number >= 16)
        return "number 16 or more";
    if (h.flag > 1)
        return "flag not 0 or 1";
    // This check also limits how much data read_frame will then ask for.
    if (h.length > 60000)
        return "length above 60000";
    if (h.year < 1900 || h.year > 2099)
        return "year out of range";
    if (h.month < 1 || h.month > 12)
        return "month out of range";
    if (h.day < 1 || h.day > 31)
        return "day out of range";
    if (h.weekday > 6)
        return "weekday out of range";
    if (h.hour > 23)
        return "hour out of range";
    if (h.minute > 59)
        return "minute out of range";
    if (h.second > 59)
        return "second out of range";
    if (h.type != '0' && h.type != '1')
        return "frame type not '0' or '1'";
    return std::nullopt;
}

// timeout_ms applies to the header and the data separately, so a call can take twice as long.
// After any failure the stream may stand inside a frame, and `why` is written only then.
std::optional<Frame> read_frame(Connection& c, std::string& why, int timeout_ms) {
    std::string head = c.read_bytes(42, timeout_ms);
    if (head.size() != 42) {
        why = "header cut short (" + std::to_string(head.size()) + " bytes)";
        return std::nullopt;
    }
    Frame f;
    if (auto fault = header_fault(reinterpret_cast<const std::uint8_t*>(head.data()), f.header)) {
        why = *fault;
        return std::nullopt;
    }
    f.data = c.read_bytes(f.header.length, timeout_ms);
    if (f.data.size() != f.header.length) {
        why = "data cut short";
        return std::nullopt;
    }
    return f;
}

bool decode_jpeg(const std::string& data, int& width, int& height, std::vector<std::uint8_t>& rgb) {
    tjhandle h = tjInitDecompress();
    int sub = 0, space = 0;
    auto* src = reinterpret_cast<const unsigned char*>(data.data());
    bool ok = tjDecompressHeader3(h, src, data.size(), &width, &height, &sub, &space) == 0;
    if (ok) {
        // The dimensions come from the JPEG header, so the buffer is sized before decoding. The
        // pitch of 0 below means rows packed without padding, which psnr and bars_look_right rely
        // on.
        rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        ok = tjDecompress2(h, src, data.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(h);
    return ok;
}

bool decode_mpeg_with_ffmpeg(const std::string& data, int width, int height,
                             std::vector<std::uint8_t>& rgb, std::string& log) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/simtest-mpeg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return false;
    }
    fs::path dir = pattern;
    fs::path in = dir / "frame.m1v";
    fs::path out = dir / "frame.rgb";
    fs::path err = dir / "ffmpeg.log";
    std::ofstream(in, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string cmd = "ffmpeg -v error -nostdin -f mpegvideo -i '" + in.string() +
                      "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -y '" + out.string() + "' 2>'" +
                      err.string() + "'";
    int status = std::system(cmd.c_str());
    std::ifstream e(err);
    std::stringstream ss;
    ss << e.rdbuf();
    // The log and the picture are read into memory before the directory is deleted.
    log = ss.str();
    std::ifstream o(out, std::ios::binary);
    rgb.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    // Raw video carries no dimensions, so the byte count is the only check on them: 352 * 288 * 3
    // = 304128. More or fewer bytes count as failure.
    return status == 0 &&
           rgb.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    double mse = sum / static_cast<double>(a.size());
    // Identical pictures would divide by zero, so they get a fixed 99. If every sample is off by
    // 4, the mean square is 16 and the result about 36.1 dB; off by 5 it is about 34.2 dB, below
    // the 35 the tests ask for.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool bars_look_right(const std::vector<std::uint8_t>& rgb, int width, int height, int tolerance,
                     std::string& why) {
    static const int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    int y = height / 3;
    for (int i = 0; i < 8; ++i) {
        // Takes the middle of each of eight equal bars, away from the edges where compression
        // blends colours. At width 352 the samples run from x = 22 to x = 330, all on row 96 for
        // height 288.
        int x = width * (2 * i + 1) / 16;
        std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)) *
                         3;
        for (int ch = 0; ch < 3; ++ch) {
            // Both operands are promoted to int, so the difference can be negative before abs.
            // Only the first channel out of tolerance is reported.
            if (std::abs(rgb[at + static_cast<std::size_t>(ch)] - kBars[i][ch]) > tolerance) {
                why = "bar " + std::to_string(i) + " channel " + std::to_string(ch) + " is " +
                      std::to_string(rgb[at + static_cast<std::size_t>(ch)]);
                return false;
            }
        }
    }
    return true;
}

}  // namespace simtest
