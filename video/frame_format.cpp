/*
 * Allocates frame records and converts headers to their wire bytes. The byte order and offsets in
 * EncodeFrameHeader must match the field order CData::ReadHeader reads, so a change to one needs
 * the same change in the other.
 */
#include "video/frame_format.h"

namespace video {

FrameRecordPtr MakeFrameRecord(const FrameHeader& header) {
    auto record = std::make_unique<FrameRecord>();
    record->header = header;
    // A length of 1000 gives 1009 zeroed bytes for MPEG and 1001 for other types. The length is
    // not checked here; the caller must have bounded it.
    const std::size_t spare = header.frameType == kFrameTypeMpeg ? 9 : 1;
    record->data.assign(static_cast<std::size_t>(header.length) + spare, 0);
    return record;
}

std::array<std::uint8_t, kFrameHeaderSize> EncodeFrameHeader(const FrameHeader& h) {
    std::array<std::uint8_t, kFrameHeaderSize> out{};
    // Unsigned, so a negative number shifts cleanly: -1 becomes FF FF.
    const auto number = static_cast<std::uint16_t>(h.number);
    out[0] = static_cast<std::uint8_t>(number >> 8);
    out[1] = static_cast<std::uint8_t>(number);
    out[2] = h.flag;
    out[3] = h.spare;
    out[4] = static_cast<std::uint8_t>(h.length >> 24);
    out[5] = static_cast<std::uint8_t>(h.length >> 16);
    out[6] = static_cast<std::uint8_t>(h.length >> 8);
    out[7] = static_cast<std::uint8_t>(h.length);
    out[8] = static_cast<std::uint8_t>(h.year >> 8);
    out[9] = static_cast<std::uint8_t>(h.year);
    out[10] = h.month;
    out[11] = h.day;
    out[12] = h.dayOfWeek;
    out[13] = h.hour;
    out[14] = h.minute;
    out[15] = h.second;
    out[16] = static_cast<std::uint8_t>(h.frameType);
    // Fifteen bytes fill offsets 17 to 31, and the ten of extra2 fill 32 to 41, the end of the
    // header.
    for (std::size_t i = 0; i < h.extra1.size(); ++i)
        out[17 + i] = h.extra1[i];
    for (std::size_t i = 0; i < h.extra2.size(); ++i)
        out[32 + i] = h.extra2[i];
    return out;
}

// Type and length are taken as given, so the header passes only if they do.
FrameHeader MakeValidFrameHeader(char frameType, std::uint32_t length) {
    FrameHeader h;
    h.number = 1;
    h.flag = 1;
    h.length = length;
    h.year = 2024;
    h.month = 5;
    h.day = 17;
    h.dayOfWeek = 5;
    h.hour = 12;
    h.minute = 30;
    h.second = 45;
    h.frameType = frameType;
    return h;
}

}  // namespace video
