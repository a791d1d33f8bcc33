// Drives the decoder's exported calls over in-memory input the way the video
// control does: full-size BGR, output mode 23, 24 bits a pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/mpeg_api.h"
#include "tests/decoder/memory_input.h"

namespace tarn::test {

constexpr int kMaxFrameBytes = 352 * 288 * 3;

inline DecodeSettings bgr_settings() {
    DecodeSettings settings{};
    settings.reserved = 0;
    settings.output_mode = 23;
    settings.conversion_variant = 0;
    return settings;
}

// One handed-out frame; `rgb` holds exactly width * height * 3 bytes.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Owns one decoder stream whose own callbacks read `own_input`.
class Decoder {
  public:
    explicit Decoder(int bits_per_pixel = 24)
        : stream_(mpeg_init(MemoryInput::get_byte, MemoryInput::read_bytes, MemoryInput::seek,
                            bits_per_pixel)) {}
    ~Decoder() {
        if (stream_ != nullptr)
            mpeg_exit(stream_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    auto* get() const { return stream_; }

    // mpeg_decode over `input`; returns its result and fills `frame` on 0.
    // The output buffer is poisoned with 0xA5 and a guard zone after the frame
    // must stay intact.
    int decode(MemoryInput& input, Frame& frame) {
        DecodeSettings settings = bgr_settings();
        return handed_out(mpeg_decode(stream_, &input, &settings, &w_, &h_, out()), frame);
    }

    int file_init(MemoryInput& input) {
        DecodeSettings settings = bgr_settings();
        return mpeg_file_init(stream_, MemoryInput::get_byte, MemoryInput::read_bytes,
                              MemoryInput::seek, &input, &settings);
    }

    int file_decode(Frame& frame) {
        DecodeSettings settings = bgr_settings();
        return handed_out(mpeg_file_decode(stream_, &settings, &w_, &h_, out()), frame);
    }

    void file_exit() { mpeg_file_exit(stream_); }

    // Steps mpeg_file_decode to -1 (at most `limit` frames) and returns the
    // frames; `ended` tells whether -1 came within the limit (a failed
    // mpeg_file_init counts as ended: there is nothing to step through).
    std::vector<Frame> file_frames(MemoryInput& input, int limit, bool& ended) {
        std::vector<Frame> frames;
        ended = true;
        if (file_init(input) != 0) {
            file_exit();
            return frames;
        }
        ended = false;
        for (int i = 0; i < limit; ++i) {
            Frame frame;
            if (file_decode(frame) != 0) {
                ended = true;
                break;
            }
            frames.push_back(std::move(frame));
        }
        file_exit();
        return frames;
    }

    bool guard_intact() const {
        for (size_t i = kMaxFrameBytes; i < buffer_.size(); ++i)
            if (buffer_[i] != kPoison)
                return false;
        return true;
    }

    static constexpr uint8_t kPoison = 0xA5;
    // What the last call wrote to *width and *height (-7 when untouched).
    int last_width() const { return w_; }
    int last_height() const { return h_; }
    // True while the whole output buffer still holds the poison bytes.
    bool untouched() const {
        for (uint8_t b : buffer_)
            if (b != kPoison)
                return false;
        return true;
    }

  private:
    uint8_t* out() {
        buffer_.assign(kMaxFrameBytes + 4096, kPoison);
        w_ = h_ = -7;
        return buffer_.data();
    }

    int handed_out(int result, Frame& frame) {
        if (result == 0 && w_ > 0 && h_ > 0 && w_ <= 352 && h_ <= 288) {
            frame.width = w_;
            frame.height = h_;
            frame.rgb.assign(buffer_.begin(), buffer_.begin() + static_cast<long>(w_) * h_ * 3);
        }
        return result;
    }

    decltype(mpeg_init(nullptr, nullptr, nullptr, 24)) stream_;
    std::vector<uint8_t> buffer_;
    int w_ = 0;
    int h_ = 0;
};

}  // namespace tarn::test
