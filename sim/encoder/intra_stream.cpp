/*
 * Writes the MPEG-1 syntax of a single intra picture through a BitWriter. The sequence, group and
 * picture headers come first, then a slice header for each macroblock row, and for each macroblock
 * a header and six blocks. Callers must keep that order, as nothing here checks it. Besides the
 * writer's pending bits, the DC predictors are the state carried from block to block, and each
 * slice has to start with a fresh set.
 */
#include "sim/encoder/intra_stream.h"

#include <algorithm>
#include <cstdlib>

#include "sim/encoder/vlc_tables.h"

namespace tarn::sim {
namespace {

constexpr std::uint8_t kPictureStart = 0x00;
constexpr std::uint8_t kSequenceHeader = 0xB3;
constexpr std::uint8_t kGroupStart = 0xB8;

constexpr int kSquarePels = 1;
constexpr std::uint32_t kVariableBitRate = 0x3FFFF;
constexpr std::uint32_t kVbvBufferSize = 112;  // 16 kbit units: room for a CIF intra picture
constexpr int kIntraPicture = 1;

// Counts the bits of the absolute value: 0 gives 0, 5 gives 3 and 255 gives 8.
int magnitude_bits(int value) {
    int size = 0;
    for (int v = std::abs(value); v != 0; v >>= 1) {
        ++size;
    }
    return size;
}

void write_escape(BitWriter& out, int run, int level) {
    out.put(kEscape.bits, kEscape.length);
    out.put(static_cast<std::uint32_t>(run), 6);
    // Levels within 127 fit one two's complement byte. Larger ones take two: 200 becomes 0x00 0xC8
    // and -200 becomes 0x80 0x38. A first byte of 0x00 or 0x80 cannot be a short level, because
    // level 0 is not coded and -128 takes the long form.
    if (level >= -127 && level <= 127) {
        out.put(static_cast<std::uint32_t>(level) & 0xFF, 8);
    } else if (level > 0) {
        out.put(0x00, 8);
        out.put(static_cast<std::uint32_t>(level), 8);
    } else {
        out.put(0x80, 8);
        out.put(static_cast<std::uint32_t>(level + 256), 8);
    }
}

}  // namespace

void write_sequence_start(BitWriter& out, int width, int height, int picture_rate_code) {
    out.start_code(kSequenceHeader);
    out.put(static_cast<std::uint32_t>(width), 12);
    out.put(static_cast<std::uint32_t>(height), 12);
    out.put(kSquarePels, 4);
    out.put(static_cast<std::uint32_t>(picture_rate_code), 4);
    out.put(kVariableBitRate, 18);
    out.put(1, 1);  // marker
    out.put(kVbvBufferSize, 10);
    out.put(0, 1);  // constrained_parameters_flag
    out.put(0, 1);  // default intra matrix
    out.put(0, 1);  // default non-intra matrix

    out.start_code(kGroupStart);
    out.put(0, 1);  // drop_frame_flag
    out.put(0, 5);  // hours
    out.put(0, 6);  // minutes
    out.put(1, 1);  // marker
    out.put(0, 6);  // seconds
    out.put(0, 6);  // pictures
    out.put(1, 1);  // closed_gop
    out.put(0, 1);  // broken_link

    out.start_code(kPictureStart);
    out.put(0, 10);  // temporal_reference
    out.put(kIntraPicture, 3);
    out.put(0xFFFF, 16);  // vbv_delay: not specified
    out.put(0, 1);        // extra_bit_picture
}

void write_slice_header(BitWriter& out, int macroblock_row, int quantiser_scale) {
    // Slice start codes count from 1, since code 0 is the picture start.
    out.start_code(static_cast<std::uint8_t>(macroblock_row + 1));
    out.put(static_cast<std::uint32_t>(quantiser_scale), 5);
    out.put(0, 1);  // extra_bit_slice
}

void write_macroblock_header(BitWriter& out) {
    out.put(1, 1);  // macroblock_address_increment 1
    out.put(1, 1);  // macroblock_type: intra
}

void write_block(BitWriter& out, const BlockLevels& levels, int n, DcPredictors& predictors) {
    const int component = n < 4 ? 0 : n - 3;
    const int dc = std::clamp<int>(levels[0], 0, 255);
    const int diff = dc - predictors.value[component];
    // Stores the clamped level, which is what the decoder reconstructs, so both sides predict the
    // next block from the same value.
    predictors.value[component] = dc;
    const int size = magnitude_bits(diff);
    const VlcCode size_code = dc_size_code(component == 0 ? 0 : 1, size);
    out.put(size_code.bits, size_code.length);
    if (size > 0) {
        // A negative difference is offset so that its top bit is 0: with size 3, 5 is sent as 101
        // and -5 as -5 + 7 = 2, or 010.
        const int bits = diff > 0 ? diff : diff + (1 << size) - 1;
        out.put(static_cast<std::uint32_t>(bits), size);
    }

    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const int level = std::clamp<int>(levels[kZigzag[i]], -255, 255);
        if (level == 0) {
            ++run;
            continue;
        }
        const VlcCode code = ac_code(run, std::abs(level));
        if (code.length > 0) {
            out.put((code.bits << 1) | (level < 0 ? 1U : 0U), code.length + 1);
        } else {
            write_escape(out, run, level);
        }
        run = 0;
    }
    // Zeros after the last nonzero level are not written; this code implies them.
    out.put(kEndOfBlock.bits, kEndOfBlock.length);
}

std::vector<std::uint8_t> encode_intra_levels(int width, int height, int quantiser_scale,
                                              std::span<const BlockLevels> blocks) {
    const int mb_width = (width + 15) / 16;
    const int mb_height = (height + 15) / 16;
    std::vector<std::uint8_t> stream;
    BitWriter out(stream);
    write_sequence_start(out, width, height, 3);
    std::size_t next = 0;
    // Stands in when the span holds fewer blocks than the picture needs. Its DC of 128 equals the
    // predictors' starting value.
    const BlockLevels flat_grey = [] {
        BlockLevels b{};
        b[0] = 128;
        return b;
    }();
    for (int row = 0; row < mb_height; ++row) {
        write_slice_header(out, row, quantiser_scale);
        DcPredictors predictors;
        for (int col = 0; col < mb_width; ++col) {
            write_macroblock_header(out);
            for (int n = 0; n < 6; ++n, ++next) {
                write_block(out, next < blocks.size() ? blocks[next] : flat_grey, n, predictors);
            }
        }
    }
    out.align();
    return stream;
}

}  // namespace tarn::sim
