// The stream's five stored pictures: allocation for a macroblock grid, and
// release.
#pragma once

#include "decoder/decoder_stream.h"

namespace tarnvid {

// Makes sure the store holds pictures for the stream's current mb_width x
// mb_height. The first sequence header allocates it; a later, larger one
// replaces it (dropping every reference). False when memory runs out.
bool ensure_picture_store(DecoderStream* s);

void free_picture_store(DecoderStream* s);

}  // namespace tarnvid
