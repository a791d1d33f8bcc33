// The frame receiver against a loopback device: frames larger than one
// receive arrive whole, and ending the receiver interrupts a quiet wait.
#include "video/data_rcv.h"
#include "frame_bytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace video {
namespace {

using namespace std::chrono_literals;

// Accepts one connection on 127.0.0.1, sends `bytes` in one go, then keeps
// the connection open and quiet until released (bounded).
class QuietDevice {
  public:
    explicit QuietDevice(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            [[maybe_unused]] auto n = ::send(fd, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
            for (int i = 0; i < 500 && !release_; ++i)
                std::this_thread::sleep_for(10ms);
            ::close(fd);
        });
    }
    ~QuietDevice() {
        release_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    int port() const { return port_; }

  private:
    std::vector<std::uint8_t> bytes_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> release_{false};
    std::thread thread_;
};

TEST(DataRcv, FramesSpanningReceivesArriveWholeAndEndingInterruptsTheQuietWait) {
    // Two frames of nearly the largest length: together more than any
    // single receive takes, each split across receives.
    std::vector<std::uint8_t> wire;
    testing::Append(wire, testing::FrameBytes(kFrameTypeJpeg, 59999, 3));
    testing::Append(wire, testing::FrameBytes(kFrameTypeJpeg, 40000, 7));
    QuietDevice device(wire);

    CData data;
    CDataRcv rcv("127.0.0.1", device.port(), &data);
    ASSERT_TRUE(rcv.CreateThread());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (data.QueuedCount() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(data.QueuedCount(), 2u);
    const std::pair<std::uint32_t, std::uint8_t> expected[] = {{59999, 3}, {40000, 7}};
    for (const auto& [length, fill] : expected) {
        const FrameRecordPtr f = data.TakeHead();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->header.length, length);
        for (std::uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(f->data[i], static_cast<std::uint8_t>(fill + i)) << "byte " << i;
    }

    std::this_thread::sleep_for(50ms);  // now blocked waiting for more
    const auto start = std::chrono::steady_clock::now();
    rcv.End();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(rcv.IsRunning());
}

}  // namespace
}  // namespace video
