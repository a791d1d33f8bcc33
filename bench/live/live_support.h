// Pieces the live-path and scale benchmarks share: the simulator in a child
// process on cores of its own, a bare-socket client of its frame stream (the
// peer path), libavcodec as the peer decoder, and small measuring helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "video/frame_format.h"

namespace tarn::bench {

// Microseconds since 1970, the clock of the frame headers' send times.
std::uint64_t NowMicros();

// Sequence number and send time that the simulator writes at bytes 17 and 21
// of every frame header (the controls do not interpret them).
struct FrameStamp {
    std::uint32_t sequence = 0;
    std::uint64_t send_us = 0;
};
FrameStamp StampOf(const video::FrameHeader& header);
FrameStamp StampOfWire(const std::uint8_t* header42);

// The CPUs this process may use, lowest first.
std::vector<int> AllowedCpus();
// Pins the calling thread (and the threads it creates later) to `cpus`.
bool PinTo(const std::vector<int>& cpus);
// Resident set size of this process in bytes.
std::size_t ResidentBytes();
double Percentile(std::vector<double> values, double p);

// A simulator with default cameras in a child process, listening on port
// 1600 of a loopback address of its own, pinned to `cpus` (all when empty).
// Create it before this process starts any thread.
class SimProcess {
  public:
    explicit SimProcess(const std::vector<int>& cpus);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

  private:
    int pid_ = -1;
    int stop_fd_ = -1;
    std::string address_;
};

// One live stream read on bare sockets: START, the frame connection,
// USERLOGIN, SETCAMERA, then whole frames as they arrive.
class PeerStream {
  public:
    PeerStream(const std::string& address, int camera);
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;
    bool ok() const { return frame_fd_ >= 0; }
    int frame_fd() const { return frame_fd_; }
    struct Frame {
        const std::uint8_t* header;  // 42 bytes
        std::span<const std::uint8_t> data;
    };
    // Reads what is ready (non-blocking) and calls `on_frame` for each whole
    // frame. False when the connection ended.
    template <class F>
    bool ReadReady(F&& on_frame) {
        if (!Fill())
            return false;
        Frame f;
        while (Next(f))
            on_frame(f);
        return true;
    }

  private:
    bool Fill();
    bool Next(Frame& f);
    int command_fd_ = -1;
    int frame_fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

// libavcodec's MPEG-1 decoder on one thread plus swscale to packed BGR.
class AvDecoder {
  public:
    AvDecoder();
    ~AvDecoder();
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;
    // Decodes one self-contained picture into bgr (352 x 288 x 3 bytes);
    // true when a picture came out.
    bool Decode(std::span<const std::uint8_t> picture, std::uint8_t* bgr);

  private:
    struct Impl;
    Impl* impl_;
};

// One row of bench/run's table.
void PrintFigure(const std::string& name, double ours, double peer, double ratio,
                 const std::string& goal, const std::string& unit);

}  // namespace tarn::bench
