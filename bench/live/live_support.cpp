/*
 * Gives the live benchmarks a clock, CPU pinning, percentiles, a simulator in a child process, a
 * bare-socket stream reader and a libavcodec decoder. SimProcess forks the simulator and learns
 * its address through a pipe; PeerStream logs in at such an address on one connection and receives
 * frames on a second. Fill gathers the received bytes in one buffer and Next cuts whole frames out
 * of it, which AvDecoder can turn into BGR pixels. Those frames are views into the buffer, so they
 * have to be used before the next Fill, which may move or overwrite them.
 */
#include "bench/live/live_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "sim/simulator.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace tarn::bench {

// Wall-clock time since the epoch, to be set against the send time in a frame's header. A step of
// the system clock between the two shows up in the difference.
std::uint64_t NowMicros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

namespace {
// Most significant byte first: 0, 0, 1, 2 gives 258. n may be at most 8, or the leading bytes are
// shifted out.
std::uint64_t BigEndian(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}
}  // namespace

FrameStamp StampOf(const video::FrameHeader& header) {
    // extra1 holds header bytes 17 to 31.
    const std::uint8_t* p = header.extra1.data();
    // Four bytes of sequence number, then eight of send time. Counted from header byte 17, these
    // are the offsets 17 and 21 that StampOfWire uses, so the two must change together.
    return {static_cast<std::uint32_t>(BigEndian(p, 4)), BigEndian(p + 4, 8)};
}

FrameStamp StampOfWire(const std::uint8_t* header42) {
    return {static_cast<std::uint32_t>(BigEndian(header42 + 17, 4)), BigEndian(header42 + 21, 8)};
}

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // A failed query gives an empty list, which SimProcess takes as no pinning.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cpus.push_back(i);
    return cpus;
}

bool PinTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    // Process id 0 means the calling thread; threads it starts later inherit the mask. An empty
    // list makes the call fail and returns false.
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::size_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    // The first two fields of statm are total and resident size in pages. If the file cannot be
    // read, resident stays 0 and so does the result.
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Nearest-rank percentile; the vector is taken by value so that sorting leaves the caller's order
// alone. Five values at p 50 give index 0.5 * 4 + 0.5 = 2.5, cut to 2, the middle one. No values
// give 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at =
        static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// --- the simulator in a child process ----------------------------------------

SimProcess::SimProcess(const std::vector<int>& cpus) {
    // The child reports its address on ready; stop carries no data, and its closing tells the
    // child to finish.
    int ready[2], stop[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(stop) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        // Pinned before the simulator exists, so that threads it starts inherit the mask.
        if (!cpus.empty())
            PinTo(cpus);
        // Seeded with the child's own process id, so simulators started side by side tend to pick
        // different loopback addresses. An address that makes the start throw is dropped for a new
        // one, up to 20 times.
        std::mt19937 rng(static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<int> part(16, 250);
        for (int attempt = 0; attempt < 20; ++attempt) {
            sim::SimulatorConfig config;
            config.address = "127." + std::to_string(part(rng)) + "." + std::to_string(part(rng)) +
                             "." + std::to_string(part(rng));
            config.command_port = 1600;
            config.record_limit_bytes = 0;
            try {
                sim::Simulator device(config);
                device.start();
                const std::string line = config.address + "\n";
                if (::write(ready[1], line.data(), line.size()) < 0)
                    ::_exit(1);
                ::close(ready[1]);
                char c;
                // Blocks until the last write end of stop is closed, by the parent's destructor or
                // by its death, so the child does not outlive it. That is why the child closed its
                // own copy of stop[1] first.
                while (::read(stop[0], &c, 1) > 0) {
                }
                device.stop();
                ::_exit(0);
            } catch (const std::exception&) {
            }
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    // Kept even when fork failed, so that the destructor closes it.
    stop_fd_ = stop[1];
    if (pid_ < 0) {
        ::close(ready[0]);
        return;
    }
    char buffer[64] = {};
    std::size_t got = 0;
    // Reads until the newline, since a pipe may deliver the line in pieces. A child that gives up
    // closes the pipe by exiting; the read then returns 0 and address_ stays empty.
    while (got < sizeof buffer - 1) {
        const ssize_t n = ::read(ready[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (std::memchr(buffer, '\n', got))
            break;
    }
    ::close(ready[0]);
    std::string line(buffer, got);
    if (auto nl = line.find('\n'); nl != std::string::npos)
        address_ = line.substr(0, nl);
}

SimProcess::~SimProcess() {
    // Closing comes before waiting: the child sits in its read until this end is gone, and waitpid
    // would block for good.
    if (stop_fd_ >= 0)
        ::close(stop_fd_);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// --- the bare-socket peer ------------------------------------------------------

namespace {

int Connect(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton takes numeric addresses, not host names. On either failure the socket is closed
    // here, so the caller has nothing to release.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that ends
    // the process. A partial send counts as failure.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One reply line, waiting at most five seconds.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (line.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        // Reading byte by byte takes nothing beyond the newline from the socket. A timeout, error
        // or close gives an empty string, as an empty line does, and the callers treat both as
        // failure.
        if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            return {};
        if (c == '\n')
            break;
        if (c != '\r')
            line.push_back(c);
    }
    return line;
}

}  // namespace

PeerStream::PeerStream(const std::string& address, int camera) : buffer_(1 << 20) {
    command_fd_ = Connect(address, 1600);
    if (command_fd_ < 0 || !SendLine(command_fd_, "START"))
        return;
    const std::string ack = ReadLine(command_fd_);
    if (ack.rfind("ACKSTART ", 0) != 0)
        return;
    // The number after the nine characters of "ACKSTART " is the port for frames: "ACKSTART 1700"
    // gives 1700. That connection is opened before the login goes out.
    const int port = std::atoi(ack.c_str() + 9);
    const int fd = Connect(address, static_cast<std::uint16_t>(port));
    if (fd < 0)
        return;
    if (!SendLine(command_fd_, std::string("USERLOGIN ") + sim::kDefaultDemoUser + " " +
                                   sim::kDefaultDemoPassword) ||
        ReadLine(command_fd_).rfind("ACKUSERLOGIN", 0) != 0 ||
        !SendLine(command_fd_,
                  "SETCAMERA 1 ID 0 CAMERA " + std::to_string(camera) + " ANIMATION 1") ||
        ReadLine(command_fd_).empty()) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Assigned last, so a handshake that broke off leaves no frame socket behind, and Fill then
    // returns false.
    frame_fd_ = fd;
}

PeerStream::~PeerStream() {
    if (command_fd_ >= 0) {
        SendLine(command_fd_, "END");
        ::close(command_fd_);
    }
    if (frame_fd_ >= 0)
        ::close(frame_fd_);
}

bool PeerStream::Fill() {
    if (frame_fd_ < 0)
        return false;
    if (begin_ > 0 && begin_ == end_)
        begin_ = end_ = 0;
    // Moves the unread tail to the front once less than 64 KiB is free behind it. The regions can
    // overlap, hence memmove.
    if (buffer_.size() - end_ < 65536) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t n = ::recv(frame_fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            // Stops while data may still be waiting, so that the caller can take frames out with
            // Next and make room.
            if (buffer_.size() - end_ < 65536)
                return true;
            continue;
        }
        if (n == 0)
            return false;
        // An empty socket is the normal end of a Fill and means the stream is still open; other
        // errors count as closed, like the 0 above.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

bool PeerStream::Next(Frame& f) {
    const std::size_t have = end_ - begin_;
    if (have < video::kFrameHeaderSize)
        return false;
    const std::uint8_t* h = buffer_.data() + begin_;
    const auto length = static_cast<std::size_t>(BigEndian(h + 4, 4));
    // An incomplete frame leaves begin_ where it is, so a later call tries again from the same
    // header once more bytes have arrived.
    if (have < video::kFrameHeaderSize + length)
        return false;
    f.header = h;
    f.data = {h + video::kFrameHeaderSize, length};
    begin_ += video::kFrameHeaderSize + length;
    return true;
}

// --- libavcodec ----------------------------------------------------------------

struct AvDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> input;
};

AvDecoder::AvDecoder() : impl_(new Impl) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
    impl_->context = avcodec_alloc_context3(codec);
    impl_->context->thread_count = 1;
    impl_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(impl_->context, codec, nullptr);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
}

AvDecoder::~AvDecoder() {
    sws_freeContext(impl_->scaler);
    av_frame_free(&impl_->frame);
    av_packet_free(&impl_->packet);
    avcodec_free_context(&impl_->context);
    delete impl_;
}

bool AvDecoder::Decode(std::span<const std::uint8_t> picture, std::uint8_t* bgr) {
    // The sequence end code finishes the picture within this packet.
    static constexpr std::uint8_t kEnd[] = {0, 0, 1, 0xB7};
    auto& in = impl_->input;
    // Reuses the capacity of earlier pictures, so later calls seldom allocate.
    in.assign(picture.begin(), picture.end());
    in.insert(in.end(), kEnd, kEnd + sizeof kEnd);
    // Taken before the padding is added, because the packet size must cover the picture and end
    // code but not the padding.
    const std::size_t size = in.size();
    in.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    impl_->packet->data = in.data();
    impl_->packet->size = static_cast<int>(size);
    if (avcodec_send_packet(impl_->context, impl_->packet) < 0)
        return false;
    bool got = false;
    while (avcodec_receive_frame(impl_->context, impl_->frame) == 0) {
        AVFrame* f = impl_->frame;
        // The caller's buffer is sized for CIF; a larger picture would be written past its end, so
        // it is dropped.
        if (f->width > 352 || f->height > 288)
            continue;
        impl_->scaler = sws_getCachedContext(
            impl_->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
            f->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* planes[1] = {bgr};
        int strides[1] = {f->width * 3};
        sws_scale(impl_->scaler, f->data, f->linesize, 0, f->height, planes, strides);
        got = true;
    }
    return got;
}

void PrintFigure(const std::string& name, double ours, double peer, double ratio,
                 const std::string& goal, const std::string& unit) {
    // Fields are split by bars because the goal text may contain spaces, as in "< 12.50 (10 +
    // decode)". The flush sends the line out at once even when stdout is a pipe.
    std::printf("FIGURE %s|%.2f|%.2f|%.2f|%s|%s\n", name.c_str(), ours, peer, ratio, goal.c_str(),
                unit.c_str());
    std::fflush(stdout);
}

}  // namespace tarn::bench
