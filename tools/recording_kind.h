// Tells a recording's kind from its first bytes, not its name, so a renamed
// file is still read correctly.
#pragma once

#include "byte_source.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarn::front {

enum class RecordingKind { Unknown, Movie, Mpeg, Bitmap };

RecordingKind sniff_recording(ByteSource& src);

const char* recording_kind_name(RecordingKind kind);

struct JpegSize {
    int width = 0;
    int height = 0;
    int components = 0;
};

// The frame size from a JPEG picture's start-of-frame marker.
std::optional<JpegSize> jpeg_frame_size(std::span<const std::uint8_t> jpeg);

}  // namespace tarn::front
