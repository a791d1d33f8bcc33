// A plain-socket client for the simulator's tests: command lines and frames,
// every wait bounded. Independent of the simulator's own I/O code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the connection is refused or not made within timeout_ms.
    bool open(const std::string& address, std::uint16_t port, int timeout_ms = 2000);
    bool is_open() const { return fd_ >= 0; }
    void close();
    void shutdown_send();

    bool send(const std::string& bytes);
    bool send_line(const std::string& text) { return send(text + "\n"); }
    // The next line without its line feed; nullopt on timeout or end of stream.
    std::optional<std::string> read_line(int timeout_ms = 2000);
    // Sends a command and reads the one reply line.
    std::optional<std::string> command(const std::string& text, int timeout_ms = 2000);
    // Exactly n bytes, or fewer when the stream ends or timeout_ms passes.
    std::string read_bytes(std::size_t n, int timeout_ms = 2000);
    // Whatever arrives until the peer closes or timeout_ms passes.
    std::string read_until_closed(int timeout_ms);
    // True when the peer has closed the connection (within timeout_ms).
    bool closed_by_peer(int timeout_ms);
    // Lengths of the separate receives that delivered n bytes.
    std::vector<std::size_t> receive_sizes(std::size_t n, int timeout_ms);

  private:
    int fd_ = -1;
    std::string buffer_;
};

// The header checks the video control makes, field by field.
struct Header {
    int number = 0, flag = 0;
    std::uint32_t length = 0;
    int year = 0, month = 0, day = 0, weekday = 0, hour = 0, minute = 0, second = 0;
    char type = 0;
    std::uint32_t sequence = 0;
    std::uint64_t send_time_us = 0;
    std::uint32_t picture_number = 0;
};
// nullopt names no reason; the string is the first failed check.
std::optional<std::string> header_fault(const std::uint8_t* bytes, Header& out);

struct Frame {
    Header header;
    std::string data;
};
// Reads one frame that must start right here; nullopt with `why` set otherwise.
std::optional<Frame> read_frame(Connection& c, std::string& why, int timeout_ms = 3000);

// JPEG and MPEG-1 decoding by peers no one here wrote.
bool decode_jpeg(const std::string& data, int& width, int& height, std::vector<std::uint8_t>& rgb);
// Runs ffmpeg on the bytes (as an MPEG-1 video stream); rgb receives the
// first picture.
bool decode_mpeg_with_ffmpeg(const std::string& data, int width, int height,
                             std::vector<std::uint8_t>& rgb, std::string& log);

// Peak signal-to-noise ratio of two RGB pictures of the same size, in dB.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// The colour bars of the test pattern, checked at the centre of each bar.
bool bars_look_right(const std::vector<std::uint8_t>& rgb, int width, int height, int tolerance,
                     std::string& why);

}  // namespace simtest
