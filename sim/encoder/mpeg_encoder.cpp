/*
 * Encodes a 4:2:0 picture as a short MPEG-1 stream with one intra picture. The size, rate code and
 * plane sizes are checked first, because the later steps index the planes without further checks.
 * The planes are then padded to whole macroblocks, and each 8x8 block is transformed, quantised
 * and written before the next is read. The quantiser multipliers also absorb the scale factors
 * that the fast DCT leaves in its output. One quantiser scale serves the whole picture.
 */
#include "sim/encoder/mpeg_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/encoder/forward_dct.h"
#include "sim/encoder/intra_stream.h"
#include "sim/encoder/vlc_tables.h"

namespace tarn::sim {
namespace {

constexpr int kMaxWidth = 352;
constexpr int kMaxHeight = 288;

// A plane grown to whole macroblocks by repeating its last column and row,
// so the padding costs few bits and shows no edge.
std::vector<std::uint8_t> padded_plane(const std::vector<std::uint8_t>& plane, int width,
                                       int height, int padded_width, int padded_height) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(padded_width) * padded_height);
    for (int row = 0; row < padded_height; ++row) {
        // Rows past the end read the last real row again: a height of 120 is padded to 128, and
        // rows 120 to 127 copy row 119. Needs a width and height of at least 1.
        const std::uint8_t* src =
            plane.data() + static_cast<std::size_t>(std::min(row, height - 1)) * width;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(row) * padded_width;
        std::copy(src, src + width, dst);
        std::fill(dst + width, dst + padded_width, src[width - 1]);
    }
    return out;
}

// Multipliers that take forward_dct_scaled's output straight to levels:
// AC level = 8 F / (q m), DC level = F / 8.
std::array<float, 64> quantiser_multipliers(int quantiser_scale) {
    std::array<float, 64> multipliers{};
    for (int p = 0; p < 64; ++p) {
        const double scale = dct_output_scale(p / 8, p % 8);
        // The DCT output at position 0 is the sum of the 64 samples and its scale is 8, so the
        // multiplier is 1/64 and the DC level is the block mean. For an AC position with matrix
        // entry 16 and a quantiser scale of 8, the level is F / 16.
        multipliers[static_cast<std::size_t>(p)] =
            p == 0 ? static_cast<float>(1.0 / (8.0 * scale))
                   : static_cast<float>(8.0 / (scale * quantiser_scale * kDefaultIntraMatrix[p]));
    }
    return multipliers;
}

void quantise_block(const std::uint8_t* samples, int stride,
                    const std::array<float, 64>& multipliers, BlockLevels& levels) {
    float block[64];
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            block[row * 8 + col] = samples[row * stride + col];
        }
    }
    forward_dct_scaled(block);
    // Branch-free so the compiler can vectorise it: clamp, then round half
    // away from zero.
    for (int p = 0; p < 64; ++p) {
        const float x =
            std::clamp(block[p] * multipliers[static_cast<std::size_t>(p)], -255.0f, 255.0f);
        // The cast truncates toward zero, so adding half with the sign of x rounds 2.5 to 3 and
        // -2.5 to -3. Clamping first keeps the result in range: 255.5 still truncates to 255.
        levels[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(x + std::copysign(0.5f, x));
    }
    levels[0] = std::max<std::int16_t>(levels[0], 0);  // DC levels are 0..255
}

bool fits_limits(const Yuv420Picture& picture, int picture_rate_code) {
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || w > kMaxWidth || h > kMaxHeight || w % 2 != 0 || h % 2 != 0) {
        return false;
    }
    if (picture_rate_code < 1 || picture_rate_code > 8) {
        return false;
    }
    const auto luma = static_cast<std::size_t>(w) * h;
    // Exact because both dimensions are even by now. Larger planes pass, but their rows must be
    // packed without gaps, since the width serves as the stride.
    const auto chroma = luma / 4;
    return picture.y.size() >= luma && picture.cb.size() >= chroma && picture.cr.size() >= chroma;
}

}  // namespace

std::vector<std::uint8_t> encode_mpeg1_intra(const Yuv420Picture& picture, int quantiser_scale,
                                             int picture_rate_code) {
    if (!fits_limits(picture, picture_rate_code)) {
        return {};
    }
    const int q = std::clamp(quantiser_scale, 1, 31);
    const int mb_width = (picture.width + 15) / 16;
    const int mb_height = (picture.height + 15) / 16;
    const int luma_stride = mb_width * 16;
    const int chroma_stride = mb_width * 8;
    const auto y =
        padded_plane(picture.y, picture.width, picture.height, luma_stride, mb_height * 16);
    const auto cb = padded_plane(picture.cb, picture.width / 2, picture.height / 2, chroma_stride,
                                 mb_height * 8);
    const auto cr = padded_plane(picture.cr, picture.width / 2, picture.height / 2, chroma_stride,
                                 mb_height * 8);
    const auto multipliers = quantiser_multipliers(q);

    std::vector<std::uint8_t> stream;
    // One byte per luminance sample is only a starting capacity to limit reallocation; the vector
    // can still grow.
    stream.reserve(static_cast<std::size_t>(luma_stride) * mb_height * 16);
    BitWriter out(stream);
    write_sequence_start(out, picture.width, picture.height, picture_rate_code);
    BlockLevels levels{};
    for (int mb_row = 0; mb_row < mb_height; ++mb_row) {
        write_slice_header(out, mb_row, q);
        // Prediction restarts at 128 in each slice, as the decoder does.
        DcPredictors predictors;
        for (int mb_col = 0; mb_col < mb_width; ++mb_col) {
            write_macroblock_header(out);
            const std::uint8_t* luma =
                y.data() + static_cast<std::size_t>(mb_row) * 16 * luma_stride + mb_col * 16;
            for (int n = 0; n < 4; ++n) {
                // Blocks run left to right, then down: n = 3 starts 8 rows down and 8 columns
                // across.
                const std::uint8_t* origin = luma + (n / 2) * 8 * luma_stride + (n % 2) * 8;
                quantise_block(origin, luma_stride, multipliers, levels);
                write_block(out, levels, n, predictors);
            }
            const auto chroma_offset =
                static_cast<std::size_t>(mb_row) * 8 * chroma_stride + mb_col * 8;
            quantise_block(cb.data() + chroma_offset, chroma_stride, multipliers, levels);
            write_block(out, levels, 4, predictors);
            quantise_block(cr.data() + chroma_offset, chroma_stride, multipliers, levels);
            write_block(out, levels, 5, predictors);
        }
    }
    // Up to seven bits may still wait in the writer and would be lost without this.
    out.align();
    return stream;
}

}  // namespace tarn::sim
