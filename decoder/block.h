// Block layer: the six intra 8x8 blocks of a macroblock (differential DC,
// run/level AC codes), each dequantised into coeff_block, inverse
// transformed and written.
#pragma once

#include "decoder/decoder_stream.h"
#include "decoder/idct.h"

namespace tarnvid {

// Reconstructed coefficients are held between these bounds, as MPEG-1
// reconstruction requires; it also keeps every block on the fast transform
// unless many large coefficients meet.
inline constexpr int kCoefficientMin = -2048;
inline constexpr int kCoefficientMax = 2047;

// Reads blocks 0..3 (luminance), 4 (Cb) and 5 (Cr) of macroblock mb_address
// and writes each at its target. coeff_block is all zero before and after.
void decode_macroblock_blocks(DecoderStream* s, const BlockTargets& targets);

}  // namespace tarnvid
