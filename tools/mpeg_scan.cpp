/*
 * Walks a recording in overlapping windows and tallies the MPEG start codes it meets, each 00 00
 * 01 followed by a code byte. The counts, the fields of the first complete sequence header and the
 * kind of the very first start code gather in one MpegInfo. Packets of a system stream are not
 * taken apart; their contents pass through the same search.
 */
#include "mpeg_scan.h"

#include <algorithm>
#include <vector>

namespace tarn::front {

double mpeg_frame_rate(int code) {
    static constexpr double kRates[] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                        50, 60000.0 / 1001, 60};
    return code >= 1 && code <= 8 ? kRates[code] : 0;
}

MpegInfo scan_mpeg(ByteSource& src) {
    MpegInfo info;
    constexpr std::size_t kChunk = 1 << 16;
    constexpr std::size_t kTail = 12;  // bytes of a start code and the fields read after it
    std::vector<std::uint8_t> buf;
    const std::uint64_t total = src.size();
    std::uint64_t pos = 0;
    bool first = true;
    while (pos < total) {
        // The window reaches 12 bytes past its 65536. Sequence fields are read up to f[6], 10
        // bytes after the start code begins, so a header found at 65535 needs byte 65545, which is
        // still in the buffer.
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + kTail, total - pos));
        buf.resize(n);
        if (!src.read_at(pos, buf.data(), n))
            break;
        // Start codes beginning in the first kChunk bytes belong to this round.
        std::size_t limit = pos + n >= total ? n : kChunk;
        std::size_t i = 0;
        for (; i + 3 < n && i < limit; ++i) {
            if (buf[i] != 0 || buf[i + 1] != 0 || buf[i + 2] != 1)
                continue;
            std::uint8_t code = buf[i + 3];
            const std::uint8_t* f = buf.data() + i + 4;
            std::size_t avail = n - (i + 4);
            if (first) {
                info.system_stream = code == 0xBA;
                first = false;
            }
            if (code == 0x00) {
                ++info.pictures;
                if (avail >= 2) {
                    // A 10-bit temporal reference fills f[0] and the top two bits of f[1]; the
                    // type is the next three bits, so f[1] = 0x10 gives 2.
                    int type = (f[1] >> 3) & 7;
                    if (type == 1)
                        ++info.intra;
                    if (type == 2)
                        ++info.predicted;
                    if (type == 3)
                        ++info.bidirectional;
                    if (type == 4)
                        ++info.dc_only;
                }
            } else if (code == 0xB3) {
                ++info.sequences;
                if (!info.has_sequence && avail >= 7) {
                    info.has_sequence = true;
                    // Both sizes are 12 bits and share f[1]: bytes 16 01 20 give 0x160 = 352 and
                    // 0x120 = 288.
                    info.width = (f[0] << 4) | (f[1] >> 4);
                    info.height = ((f[1] & 0x0F) << 8) | f[2];
                    info.aspect_code = f[3] >> 4;
                    info.rate_code = f[3] & 0x0F;
                    info.frame_rate = mpeg_frame_rate(info.rate_code);
                    std::int64_t units = (std::int64_t{f[4]} << 10) | (f[5] << 2) | (f[6] >> 6);
                    info.bit_rate = units == 0x3FFFF ? 0 : units * 400;
                }
            } else if (code == 0xB8) {
                ++info.groups;
            } else if (code == 0xB7) {
                ++info.end_codes;
            } else if (code == 0xBA) {
                ++info.packs;
            } else if (code >= 0xE0 && code <= 0xEF) {
                ++info.video_packets;
            }
            // With the loop's own step this passes all four bytes. Otherwise the 00 of a picture
            // code could be taken for the beginning of another prefix.
            i += 3;
        }
        pos += std::max(i, limit);  // a start code may end past the round's limit
    }
    return info;
}

}  // namespace tarn::front
