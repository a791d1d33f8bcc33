#include "decoder/block.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/code_tables.h"
#include "decoder/idct.h"

namespace tarnvid {
namespace {

constexpr int kLuminance = 0;
constexpr int kCr = 1;
constexpr int kCb = 2;

// Words a block may take at most (63 escaped coefficients fit in 57), checked
// once before each block; the buffer keeps slack words after its end.
constexpr int32_t kBlockWords = 100;

inline int32_t saturate_coefficient(int32_t v) {
    return std::clamp(v, kCoefficientMin, kCoefficientMax);
}

// dct_dc_size and the length of its code at the top of the window.
inline VlcEntry dc_size(uint32_t window, bool luminance) {
    if ((window >> 27) < 31) {
        return luminance ? dc_size_luminance_vlc[window >> 27]
                         : dc_size_chrominance_vlc[window >> 27];
    }
    return luminance ? dc_size_luminance_long_vlc[(window >> 23) - 496]
                     : dc_size_chrominance_long_vlc[(window >> 22) - 992];
}

// A local reader for the blocks of one macroblock: the next bits,
// left-aligned, in a 64-bit register holding at least 32 of them; one word
// load per 32 bits consumed. It may read up to two words ahead of its
// position (the buffer's slack words cover that at the end of the data).
class BlockBits {
  public:
    BlockBits(const uint32_t* word, int bit_offset)
        : next_(word + 2),
          cache_(((static_cast<uint64_t>(word[0]) << 32) | word[1]) << bit_offset),
          bits_(64 - bit_offset) {}

    uint32_t peek32() const { return static_cast<uint32_t>(cache_ >> 32); }
    uint32_t peek(int n) const { return static_cast<uint32_t>(cache_ >> (64 - n)); }

    // n <= 32.
    void skip(uint32_t n) {
        cache_ <<= n;
        bits_ -= static_cast<int>(n);
        if (bits_ < 32) {
            cache_ |= static_cast<uint64_t>(*next_) << (32 - bits_);
            ++next_;
            bits_ += 32;
        }
    }

    // Bits consumed since `start`, the word the reader was made at.
    int64_t consumed(const uint32_t* start) const { return (next_ - start) * 32 - bits_; }

  private:
    const uint32_t* next_;
    uint64_t cache_;
    int bits_;
};

// The coefficient codes that fit, with their sign bit, in the first
// kShortCodeBits bits of the window, by those bits. An entry gives what the
// coefficient loop needs without a further lookup:
//   bits 0..5    bits to consume (code and sign; 0 for end of block)
//   bits 8..15   run + 1 (64 for end of block, which moves the scan index
//                past the block and so ends it)
//   bits 16..23  magnitude
//   bit 31       sign
// 0 where the code is longer, an escape or invalid. Derived from
// lookup_dct_coeff, so both paths agree by construction.
constexpr int kShortCodeBits = 11;
constexpr uint32_t kEndOfBlockEntry = 64u << 8;

struct ShortCodes {
    std::array<uint32_t, 1u << kShortCodeBits> entry{};
    int32_t max_magnitude = 0;
};

const ShortCodes short_codes = [] {
    ShortCodes t;
    for (uint32_t prefix = 0; prefix < t.entry.size(); ++prefix) {
        const uint32_t window = prefix << (32 - kShortCodeBits);
        const uint16_t entry = lookup_dct_coeff(window);
        const uint32_t run = entry >> 10;
        if (run == kDctRunEndOfBlock) {
            t.entry[prefix] = kEndOfBlockEntry;
            continue;
        }
        const int length = (entry & 0xF) + 1;
        if (run >= kDctRunEscape || length + 1 > kShortCodeBits) {
            continue;
        }
        const uint32_t negative = (window >> (31 - length)) & 1u;
        const uint32_t magnitude = (entry >> 4) & 0x3Fu;
        t.entry[prefix] = (negative << 31) | (magnitude << 16) | ((run + 1) << 8) |
                          static_cast<uint32_t>(length + 1);
        t.max_magnitude = std::max(t.max_magnitude, static_cast<int32_t>(magnitude));
    }
    return t;
}();

// Per scan index: the block position in the low 6 bits, its row bit at 16 and
// its column bit at 24, so one OR keeps both masks.
const std::array<uint32_t, 64> scan_positions = [] {
    std::array<uint32_t, 64> table{};
    for (int i = 0; i < 64; ++i) {
        const auto position = static_cast<uint32_t>(zigzag_scan[i]);
        table[i] = position | (1u << (16 + (position >> 3))) | (1u << (24 + (position & 7)));
    }
    return table;
}();

const uint16_t* scaled_matrix(DecoderStream* s) {
    if (s->scaled_matrix_scale != s->quantizer_scale ||
        s->scaled_matrix_version != s->intra_matrix_version) {
        int32_t low = 0xFFFF;
        int32_t high = 0;
        for (int i = 0; i < 64; ++i) {
            const auto scale = static_cast<uint16_t>(2 * s->quantizer_scale *
                                                     s->intra_quantizer_matrix[zigzag_scan[i]]);
            s->scaled_intra_matrix[i] = scale;
            if (i > 0) {
                low = std::min<int32_t>(low, scale);
                high = std::max<int32_t>(high, scale);
            }
        }
        // Every short code then gives 1 <= |t / 16| <= 2047.
        s->scaled_matrix_unclamped =
            low >= 16 && ((short_codes.max_magnitude * high) >> 4) <= kCoefficientMax;
        s->scaled_matrix_scale = s->quantizer_scale;
        s->scaled_matrix_version = s->intra_matrix_version;
    }
    return s->scaled_intra_matrix;
}

// A coefficient code the short table does not hold, at the top of the
// window: consumes it and gives run and level; false where the block ends
// (escape with run 62 or 63; invalid code, consumed as 17 bits).
inline bool long_code(BlockBits& in, uint32_t window, int& run, int32_t& magnitude,
                      bool& negative) {
    const uint16_t entry = lookup_dct_coeff(window);
    run = entry >> 10;
    if (run < kDctRunEscape) {
        const int length = (entry & 0xF) + 1;
        magnitude = (entry >> 4) & 0x3F;
        negative = ((window >> (31 - length)) & 1u) != 0;
        in.skip(static_cast<uint32_t>(length + 1));
        return true;
    }
    if (run == kDctRunEscape) {
        run = static_cast<int>((window >> 20) & 0x3F);
        const uint32_t f = (window >> 12) & 0xFF;
        int32_t level;
        if (f == 0) {
            level = std::max<int32_t>(static_cast<int32_t>((window >> 4) & 0xFF), 128);
            in.skip(28);
        } else if (f == 128) {
            level =
                std::clamp<int32_t>(static_cast<int32_t>((window >> 4) & 0xFF) - 256, -255, -128);
            in.skip(28);
        } else {
            level = static_cast<int8_t>(f);
            in.skip(20);
        }
        negative = level < 0;
        magnitude = negative ? -level : level;
        return run < kDctRunEndOfBlock;
    }
    if (run != kDctRunEndOfBlock) {
        in.skip(17);  // invalid code: run 63
    }
    return false;
}

struct BlockSums {
    uint32_t masks;  // row bits at 16, column bits at 24 (see scan_positions)
    int32_t abs_sum;
};

// AC coefficients, dequantised on magnitudes: t = 2 q m |level|, t / 16
// rounded toward zero, an even nonzero result one step toward zero, then the
// sign, and saturation to -2048..2047. With kUnclamped (see
// scaled_matrix_unclamped) a short code skips the zero test and the clamp.
template <bool kUnclamped>
inline void ac_coefficients(BlockBits& in, int16_t* coeff, const uint16_t* scale, BlockSums& sums) {
    uint32_t i = 0;
    for (;;) {
        const uint32_t e = short_codes.entry[in.peek(kShortCodeBits)];
        int32_t magnitude;
        bool negative;
        if (e != 0) [[likely]] {
            in.skip(e & 63u);
            i += (e >> 8) & 0xFFu;
            if (i >= 64) {
                break;
            }
            magnitude = static_cast<int32_t>((e >> 16) & 0xFFu);
            if constexpr (kUnclamped) {
                // |v| = (p - 1) | 1; the sign mask turns it into v.
                const int32_t sign = static_cast<int32_t>(e) >> 31;
                const int32_t v = (((magnitude * scale[i]) >> 4) - 1) | 1;
                sums.abs_sum += v;
                const uint32_t position = scan_positions[i];
                coeff[position & 63] = static_cast<int16_t>((v ^ sign) - sign);
                sums.masks |= position;
                continue;
            }
            negative = (e >> 31) != 0;
        } else {
            int run;
            if (!long_code(in, in.peek32(), run, magnitude, negative)) {
                break;
            }
            i += static_cast<uint32_t>(run + 1);
            if (i >= 64) {
                break;
            }
        }
        int32_t v = (magnitude * scale[i]) >> 4;
        if (v != 0) {
            v = std::min((v - 1) | 1, negative ? -kCoefficientMin : kCoefficientMax);
            sums.abs_sum += v;
            const uint32_t position = scan_positions[i];
            coeff[position & 63] = static_cast<int16_t>(negative ? -v : v);
            sums.masks |= position;
        }
    }
    in.skip(2);
}

// The whole block from its DC coefficient: the transform of a DC-only
// block, computed directly (every row gives 4 * DC, every column its value
// descaled).
inline void fill_block(uint8_t* dst, uint32_t stride, int32_t dc) {
    const auto v = static_cast<uint8_t>(std::clamp((dc * 4 + 16) >> 5, 0, 255));
    const uint64_t row = v * 0x0101010101010101ull;
    for (uint32_t r = 0; r < 8; ++r) {
        std::memcpy(dst + r * stride, &row, 8);
    }
}

template <bool kUnclamped>
void decode_blocks(DecoderStream* s, const BlockTargets& targets, const uint16_t* scale) {
    int16_t* coeff = s->coeff_block;
    const bool full_size = s->output_mode != 19;
    top_up(s, kBlockWords);
    const uint32_t* start = s->word_ptr;
    int32_t words_left = s->words_left;
    BlockBits in(start, s->bit_offset);
    for (int n = 0; n < 6; ++n) {
        if (n > 0) {
            const auto used = static_cast<int32_t>(in.consumed(start) >> 5);
            if (words_left - used < kBlockWords) [[unlikely]] {
                const int64_t consumed = in.consumed(start);
                s->word_ptr += consumed >> 5;
                s->words_left -= static_cast<int32_t>(consumed >> 5);
                s->bit_offset = static_cast<int>(consumed & 31);
                top_up(s, kBlockWords);
                start = s->word_ptr;
                words_left = s->words_left;
                in = BlockBits(start, s->bit_offset);
            }
        }

        // DC coefficient. Sizes up to 11 fit the 32-bit window with their
        // code (10 bits at most), so the differential is always read in full.
        const uint32_t window = in.peek32();
        const bool luminance = n < 4;
        const VlcEntry size = dc_size(window, luminance);
        int32_t differential = 0;
        if (size.value > 0) {
            const uint32_t bits = (window << size.length) >> (32 - size.value);
            differential = (bits >> (size.value - 1)) != 0
                               ? static_cast<int32_t>(bits)
                               : static_cast<int32_t>(bits) + 1 - (1 << size.value);
        }
        in.skip(static_cast<uint32_t>(size.length + size.value));
        const int component = luminance ? kLuminance : (n == 4 ? kCb : kCr);
        const int32_t dc = saturate_coefficient(8 * differential + s->dc_predictor[component]);
        s->dc_predictor[component] = static_cast<int16_t>(dc);
        coeff[0] = static_cast<int16_t>(dc);

        BlockSums sums{dc != 0 ? 0x01010000u : 0u, dc < 0 ? -dc : dc};
        ac_coefficients<kUnclamped>(in, coeff, scale, sums);

        uint8_t* dst = targets.dst[n];
        if (full_size && (sums.masks & ~0x01010000u) == 0) {
            coeff[0] = 0;
            if (dst != nullptr) {
                fill_block(dst, targets.stride[n], dc);
            }
            continue;
        }
        reconstruct_block(s, dst, targets.stride[n], (sums.masks >> 16) & 0xFFu, sums.masks >> 24,
                          sums.abs_sum);
    }
    const int64_t consumed = in.consumed(start);
    s->word_ptr += consumed >> 5;
    s->words_left -= static_cast<int32_t>(consumed >> 5);
    s->bit_offset = static_cast<int>(consumed & 31);
}

}  // namespace

void decode_macroblock_blocks(DecoderStream* s, const BlockTargets& targets) {
    // After skipped macroblocks every predictor restarts (the first block of
    // each component reads it before any block writes it).
    if (s->mb_address - s->past_intra_address > 1) {
        s->dc_predictor[kLuminance] = 1024;
        s->dc_predictor[kCr] = 1024;
        s->dc_predictor[kCb] = 1024;
    }
    const uint16_t* scale = scaled_matrix(s);
    if (s->scaled_matrix_unclamped) {
        decode_blocks<true>(s, targets, scale);
    } else {
        decode_blocks<false>(s, targets, scale);
    }
}

}  // namespace tarnvid
