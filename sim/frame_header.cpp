/*
 * Serialises the header fields into a fixed array at explicit byte offsets, independent of the
 * host's byte order and struct layout.
 */
#include "sim/frame_header.h"

namespace tarn::sim {

namespace {
void put_be(std::uint8_t* at, std::uint64_t value, int bytes) {
    // Fills from the last byte backwards: 0x1234 in two bytes gives 0x12, 0x34. Higher bits that
    // do not fit are dropped.
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}
}  // namespace

std::array<std::uint8_t, kFrameHeaderSize> write_frame_header(const FrameHeaderFields& f) {
    // Zero-initialised, which supplies the nine trailing bytes that are not assigned below.
    std::array<std::uint8_t, kFrameHeaderSize> h{};
    put_be(&h[0], static_cast<std::uint64_t>((f.camera - 1) & 0x0F), 2);
    h[2] = 1;
    h[3] = 0;
    put_be(&h[4], f.length, 4);
    put_be(&h[8], static_cast<std::uint64_t>(f.time.year), 2);
    h[10] = static_cast<std::uint8_t>(f.time.month);
    h[11] = static_cast<std::uint8_t>(f.time.day);
    h[12] = static_cast<std::uint8_t>(f.time.weekday);
    h[13] = static_cast<std::uint8_t>(f.time.hour);
    h[14] = static_cast<std::uint8_t>(f.time.minute);
    h[15] = static_cast<std::uint8_t>(f.time.second);
    h[16] = static_cast<std::uint8_t>(f.frame_type);
    put_be(&h[17], f.sequence, 4);
    put_be(&h[21], f.send_time_us, 8);
    put_be(&h[29], f.picture_number, 4);
    return h;
}

}  // namespace tarn::sim
