// Builds frame-connection byte streams for tests.
#pragma once

#include "video/frame_format.h"

#include <cstdint>
#include <vector>

namespace video::testing {

// Encodes the header and adds h.length payload bytes counting up from fill, wrapping at 256, so a
// test can work out the expected byte at an index. The shorter overload builds a valid header
// first, and Append joins streams.
inline std::vector<std::uint8_t> FrameBytes(const FrameHeader& h, std::uint8_t fill) {
    std::vector<std::uint8_t> out;
    const auto head = EncodeFrameHeader(h);
    out.insert(out.end(), head.begin(), head.end());
    for (std::uint32_t i = 0; i < h.length; ++i)
        out.push_back(static_cast<std::uint8_t>(fill + i));
    return out;
}

inline std::vector<std::uint8_t> FrameBytes(char type, std::uint32_t length, std::uint8_t fill) {
    return FrameBytes(MakeValidFrameHeader(type, length), fill);
}

inline void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace video::testing
