#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/encoder/bit_writer.h"

namespace tarn::sim {

// Quantised levels of one block, row-major: [0] is the DC level (0..255, the
// block mean), the others AC levels (-255..255).
using BlockLevels = std::array<std::int16_t, 64>;

// DC predictors of one slice, in DC level units: luminance, Cb, Cr.
struct DcPredictors {
    int value[3] = {128, 128, 128};
};

void write_sequence_start(BitWriter& out, int width, int height, int picture_rate_code);
void write_slice_header(BitWriter& out, int macroblock_row, int quantiser_scale);
// Address increment 1 and macroblock_type intra, no quantiser.
void write_macroblock_header(BitWriter& out);
// Block n of a macroblock (0-3 luminance, 4 Cb, 5 Cr).
void write_block(BitWriter& out, const BlockLevels& levels, int n, DcPredictors& predictors);

// A whole stream from already quantised blocks, six per macroblock in raster
// order; used where the exact coefficients matter more than the picture.
std::vector<std::uint8_t> encode_intra_levels(int width, int height, int quantiser_scale,
                                              std::span<const BlockLevels> blocks);

}  // namespace tarn::sim
