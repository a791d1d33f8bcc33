// The frame connection's wire format: a 42-byte big-endian header followed by
// one compressed picture (an MPEG-1 sequence or a JPEG picture).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace video {

inline constexpr std::size_t kFrameHeaderSize = 42;
inline constexpr std::uint32_t kMaxFrameLength = 60000;
inline constexpr char kFrameTypeMpeg = '0';
inline constexpr char kFrameTypeJpeg = '1';

// Appended to every MPEG frame so the decoder sees a complete sequence:
// zero stuffing, the sequence end code, one spare byte.
inline constexpr std::array<std::uint8_t, 8> kMpegFrameTrailer = {0x00, 0x00, 0x00, 0x00,
                                                                  0x00, 0x01, 0xB7, 0xFF};

struct FrameHeader {
    std::int16_t number = 0;  // below 16
    std::uint8_t flag = 0;    // 0 or 1
    std::uint8_t spare = 0;
    std::uint32_t length = 0;  // data bytes after the header
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t dayOfWeek = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    char frameType = 0;  // kFrameTypeMpeg or kFrameTypeJpeg
    std::array<std::uint8_t, 15> extra1{};
    std::array<std::uint8_t, 10> extra2{};
};

// One received frame. header.length counts the data the decoders may read,
// the eight trailer bytes included for MPEG; data holds at least that many.
struct FrameRecord {
    FrameHeader header;
    std::int32_t position = 0;  // read position of the decoder input functions
    std::vector<std::uint8_t> data;

    std::uint32_t length() const { return header.length; }
    char frameType() const { return header.frameType; }
};

using FrameRecordPtr = std::unique_ptr<FrameRecord>;

// Room as the receiver allocates it: 9 spare bytes for MPEG (trailer + 1),
// 1 for other types.
FrameRecordPtr MakeFrameRecord(const FrameHeader& header);

// Serialises a header to its 42 wire bytes (tests, fuzz seeds, tools).
std::array<std::uint8_t, kFrameHeaderSize> EncodeFrameHeader(const FrameHeader& header);

// A header that passes every check, for a frame of the given type and length.
FrameHeader MakeValidFrameHeader(char frameType, std::uint32_t length);

}  // namespace video
