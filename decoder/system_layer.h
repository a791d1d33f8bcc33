// System stream demultiplexer: pack headers, the system header and packets.
// The payload of the selected video stream is appended to the word buffer;
// the selected audio stream is read and dropped; other packets are skipped.
#pragma once

#include <cstdint>

#include "decoder/decoder_stream.h"

namespace tarnvid {

// The system path of a fill. `code` is a start code the first fill already
// read (pack or system header), or 0 to read the next one. Returns 1 once
// video payload or the end code has been added, 0 when nothing could be.
int read_system_layer(DecoderStream* s, uint32_t code);

}  // namespace tarnvid
