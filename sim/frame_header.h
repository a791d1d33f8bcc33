// The 42-byte header that precedes every picture on a frame connection.
// Multi-byte numbers are big-endian.
//
//   0  2  camera number minus 1 (0 to 15)
//   2  1  1 (a whole picture follows)
//   3  1  0
//   4  4  length of the picture data (at most 60000)
//   8  2  year; 10 month; 11 day; 12 weekday (0 Sunday); 13 hour; 14 minute; 15 second
//  16  1  '0' MPEG-1, '1' JPEG
//  17  4  sequence number of the frame on this connection, from 0
//  21  8  send time, microseconds since 1970-01-01 UTC
//  29  4  picture number shown (see render_test_pattern)
//  33  9  0
#pragma once

#include <array>
#include <cstdint>

#include "sim/simulator.h"

namespace tarn::sim {

inline constexpr std::size_t kFrameHeaderSize = 42;
inline constexpr std::uint32_t kMaxFrameData = 60000;

struct FrameHeaderFields {
    int camera = 1;
    std::uint32_t length = 0;
    DeviceTime time;
    char frame_type = '1';
    std::uint32_t sequence = 0;
    std::uint64_t send_time_us = 0;
    std::uint32_t picture_number = 0;
};

std::array<std::uint8_t, kFrameHeaderSize> write_frame_header(const FrameHeaderFields& fields);

}  // namespace tarn::sim
