/*
 * Recognises formats from raw bytes. sniff_recording() reads at most the first 12 bytes and tests
 * signatures in turn, while jpeg_frame_size() walks a JPEG's marker segments until it meets a
 * frame header. Input that does not fit gives Unknown or nullopt.
 */
#include "recording_kind.h"

#include <algorithm>
#include <cstring>

namespace tarn::front {

RecordingKind sniff_recording(ByteSource& src) {
    std::uint8_t head[12] = {};
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, src.size()));
    if (n < 4 || !src.read_at(0, head, n))
        return RecordingKind::Unknown;
    if (head[0] == 'B' && head[1] == 'M')
        return RecordingKind::Bitmap;
    if (head[0] == 0 && head[1] == 0 && head[2] == 1 && (head[3] == 0xB3 || head[3] == 0xBA)) {
        return RecordingKind::Mpeg;
    }
    // A movie whose recording never finished: its header is still 8 zero bytes.
    if (n >= 10 && std::all_of(head, head + 8, [](std::uint8_t b) { return b == 0; }) &&
        head[8] == 0xFF && head[9] == 0xD8) {
        return RecordingKind::Movie;
    }
    // A QuickTime atom begins with a four-byte size, so its type sits at offset 4.
    if (n >= 8) {
        static constexpr const char* kAtoms[] = {"mdat", "moov", "ftyp", "wide", "free", "skip"};
        for (const char* a : kAtoms) {
            if (std::memcmp(head + 4, a, 4) == 0)
                return RecordingKind::Movie;
        }
    }
    return RecordingKind::Unknown;
}

const char* recording_kind_name(RecordingKind kind) {
    switch (kind) {
        case RecordingKind::Movie:
            return "QuickTime movie";
        case RecordingKind::Mpeg:
            return "MPEG-1";
        case RecordingKind::Bitmap:
            return "bitmap";
        case RecordingKind::Unknown:
            break;
    }
    return "unknown";
}

std::optional<JpegSize> jpeg_frame_size(std::span<const std::uint8_t> j) {
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8)
        return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= j.size()) {
        if (j[i] != 0xFF)
            return std::nullopt;
        std::uint8_t marker = j[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // These markers stand alone, with no length field to skip.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker: 00 11 means 17, so
        // the next marker is 19 bytes after this one.
        std::size_t len = (std::size_t{j[i + 2]} << 8) | j[i + 3];
        if (len < 2 || i + 2 + len > j.size())
            return std::nullopt;
        // C4, C8 and CC lie in the same range but do not start a frame.
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (len < 8)
                return std::nullopt;
            // p skips marker and length to the precision byte; 08 01 E0 02 80 03 gives 640 wide,
            // 480 high, 3 components. Those six bytes plus the two of the length are the 8
            // required above.
            const std::uint8_t* p = j.data() + i + 4;
            return JpegSize{(p[3] << 8) | p[4], (p[1] << 8) | p[2], p[5]};
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        i += 2 + len;
    }
    return std::nullopt;
}

}  // namespace tarn::front
