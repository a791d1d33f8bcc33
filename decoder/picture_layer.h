// Picture layer: sequence, group, picture and slice headers, the bounded
// parse step, and picture completion into display order.
#pragma once

#include "decoder/decoder_stream.h"

namespace tarnvid {

// Advances the stream by a bounded amount. A fresh start first requires a
// sequence header (else resets the stream, prints a line and returns null).
// Pictures are completed only when settings is not null.
DecoderStream* decode_step(DecoderStream* s, int fresh_start, const DecodeSettings* settings);

int parse_sequence_header(DecoderStream* s);
int parse_gop_header(DecoderStream* s);
int parse_picture_header(DecoderStream* s);
int parse_slice_header(DecoderStream* s);
void complete_picture(DecoderStream* s);

}  // namespace tarnvid
