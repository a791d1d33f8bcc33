// Macroblock layer: address increment, intra macroblock type and quantiser,
// then the six blocks of an intra macroblock, each decoded and written.
#pragma once

#include "decoder/decoder_stream.h"

namespace tarnvid {

// 1 when the macroblock was parsed; -1 when its address leaves the picture,
// the picture is a D picture, or the reader has run past the valid data.
int decode_macroblock(DecoderStream* s);

}  // namespace tarnvid
