#pragma once

#include <cstdint>
#include <vector>

namespace tarn::sim {

// Appends bit fields most significant bit first, as MPEG syntax is written.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Writes the low `count` bits of `value` (count <= 32).
    void put(std::uint32_t value, int count) {
        if (count == 0) {
            return;
        }
        const std::uint64_t mask = (std::uint64_t{1} << count) - 1;
        acc_ = (acc_ << count) | (value & mask);
        used_ += count;
        while (used_ >= 8) {
            used_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(acc_ >> used_));
        }
    }

    // Zero bits up to the next byte boundary (the stuffing before a start code).
    void align() {
        if (used_ > 0) {
            put(0, 8 - used_);
        }
    }

    void start_code(std::uint8_t code) {
        align();
        put(0x000001, 24);
        put(code, 8);
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int used_ = 0;
};

}  // namespace tarn::sim
