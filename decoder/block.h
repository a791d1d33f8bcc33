// Block layer: one intra 8x8 block (differential DC, run/level AC codes),
// dequantised into coeff_block, inverse transformed and written.
#pragma once

#include "decoder/decoder_stream.h"
#include "decoder/idct.h"

namespace tarnvid {

// Reconstructed coefficients are held between these bounds, as MPEG-1
// reconstruction requires; it also keeps every block on the fast transform
// unless many large coefficients meet.
inline constexpr int kCoefficientMin = -2048;
inline constexpr int kCoefficientMax = 2047;

// Reads block n (0..3 luminance, 4 Cb, 5 Cr) of the current macroblock and
// writes it at its target. coeff_block is all zero before and after.
void decode_block(int n, DecoderStream* s, const BlockTargets& targets);

}  // namespace tarnvid
