// Inverse transforms and picture reconstruction: the 8x8 integer inverse DCT
// (Loeffler-Ligtenberg-Moschytz factorisation, 13-bit constants, two extra
// bits kept between the passes), the 4x4 reduced transform of the half-size
// output mode, and write_block, which clamps a block into its plane.
#pragma once

#include <cstdint>

#include "decoder/decoder_stream.h"

namespace tarnvid {

// Sums of absolute coefficients up to this bound cannot overflow the 32-bit
// arithmetic nor the 16-bit intermediate rows of the fast transform; larger
// blocks take an exact 64-bit path.
inline constexpr int32_t kFastIdctAbsSum = 4096;

// In place: 64 coefficients (row-major) become 64 samples (unclamped).
void idct_8x8(int16_t* block);
// The same with what the block decoder already knows: `row_mask` has bit r
// set when row r may hold a nonzero coefficient, `abs_sum` bounds the sum of
// absolute coefficients.
void idct_8x8_known(int16_t* block, uint32_t row_mask, int32_t abs_sum);
// Half-size transform: samples land in rows 0..3, columns 0..3.
void idct_4x4(int16_t* block);

// Writes coeff_block, clamped to 0..255, as block n (0..3 luminance, 4 Cb,
// 5 Cr) of macroblock mb_address into display_picture.
void write_block(DecoderStream* s, int n);

// Where the six blocks of macroblock mb_address land in display_picture
// (null pointers without a picture), worked out once per macroblock.
struct BlockTargets {
    uint8_t* dst[6];
    uint32_t stride[6];
};
BlockTargets macroblock_targets(const DecoderStream* s);

// Transforms coeff_block (its nonzero coefficients in the rows of `row_mask`
// and the columns of `column_mask`, their absolute sum `abs_sum`), writes it
// at `dst` (nothing when null) and leaves coeff_block all zero for the next
// block.
void reconstruct_block(DecoderStream* s, uint8_t* dst, uint32_t stride, uint32_t row_mask,
                       uint32_t column_mask, int32_t abs_sum);

}  // namespace tarnvid
