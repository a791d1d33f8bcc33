#include "decoder/block.h"

#include <algorithm>
#include <array>

#include "decoder/bit_reader.h"
#include "decoder/code_tables.h"
#include "decoder/idct.h"

namespace tarnvid {
namespace {

constexpr int kLuminance = 0;
constexpr int kCr = 1;
constexpr int kCb = 2;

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

// A local reader for one block: the next bits, left-aligned, in a 64-bit
// register holding at least 32 of them; one word load per 32 bits consumed.
// It may read up to two words ahead of its position (the buffer's slack
// words cover that at the end of the data).
class BlockBits {
  public:
    BlockBits(const uint32_t* word, int bit_offset)
        : next_(word + 2),
          cache_(((static_cast<uint64_t>(word[0]) << 32) | word[1]) << bit_offset),
          bits_(64 - bit_offset) {}

    uint32_t peek32() const { return static_cast<uint32_t>(cache_ >> 32); }

    // n <= 28.
    // Branch-free: the refill is computed every time and kept only when
    // fewer than 32 bits are left (the word after is always readable).
    void skip(int n) {
        cache_ <<= n;
        bits_ -= n;
        const uint32_t need = bits_ < 32 ? 1u : 0u;
        cache_ |=
            ((static_cast<uint64_t>(*next_) << 32) >> bits_) & (0 - static_cast<uint64_t>(need));
        next_ += need;
        bits_ += static_cast<int>(32 * need);
    }

    // Bits consumed since `start`, the word the reader was made at.
    int64_t consumed(const uint32_t* start) const { return (next_ - start) * 32 - bits_; }

  private:
    const uint32_t* next_;
    uint64_t cache_;
    int bits_;
};

// The coefficient codes that fit, with their sign bit, in the first 10 bits
// of the window, by those 10 bits: run, magnitude, sign and the whole length
// in one entry, so the common code costs one lookup and one shift. 0 where
// the code is longer, an escape or end of block. Derived from
// lookup_dct_coeff, so both paths agree by construction.
constexpr int kShortCodeBits = 10;
const std::array<uint32_t, 1u << kShortCodeBits> short_codes = [] {
    std::array<uint32_t, 1u << kShortCodeBits> table{};
    for (uint32_t prefix = 0; prefix < table.size(); ++prefix) {
        const uint32_t window = prefix << (32 - kShortCodeBits);
        const uint16_t entry = lookup_dct_coeff(window);
        const uint32_t run = entry >> 10;
        const int length = (entry & 0xF) + 1;
        if (run >= kDctRunEscape || length + 1 > kShortCodeBits) {
            continue;
        }
        const uint32_t negative = (window >> (31 - length)) & 1u;
        table[prefix] = (negative << 31) | (((entry >> 4) & 0x3Fu) << 16) | (run << 8) |
                        static_cast<uint32_t>(length + 1);
    }
    return table;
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
        for (int i = 0; i < 64; ++i) {
            s->scaled_intra_matrix[i] = static_cast<uint16_t>(
                2 * s->quantizer_scale * s->intra_quantizer_matrix[zigzag_scan[i]]);
        }
        s->scaled_matrix_scale = s->quantizer_scale;
        s->scaled_matrix_version = s->intra_matrix_version;
    }
    return s->scaled_intra_matrix;
}

}  // namespace

void decode_block(int n, DecoderStream* s, const BlockTargets& targets) {
    // One check per block: a block, even of 63 escaped coefficients, takes
    // fewer than 57 words, and the buffer keeps slack words after its end.
    top_up(s, 100);
    int16_t* coeff = s->coeff_block;
    BlockBits in(s->word_ptr, s->bit_offset);

    // DC coefficient. Sizes up to 11 fit the 32-bit window with their code
    // (10 bits at most), so the differential is always read in full.
    uint32_t window = in.peek32();
    const bool luminance = n < 4;
    const VlcEntry size = dc_size(window, luminance);
    int32_t differential = 0;
    if (size.value > 0) {
        const uint32_t bits = (window << size.length) >> (32 - size.value);
        differential = (bits >> (size.value - 1)) != 0
                           ? static_cast<int32_t>(bits)
                           : static_cast<int32_t>(bits) + 1 - (1 << size.value);
    }
    in.skip(size.length + size.value);

    const bool restart = s->mb_address - s->past_intra_address > 1;
    const int component = luminance ? kLuminance : (n == 4 ? kCb : kCr);
    int32_t predictor = s->dc_predictor[component];
    if (restart && (n == 0 || n >= 4)) {
        predictor = 1024;
    }
    const int32_t dc = saturate_coefficient(8 * differential + predictor);
    s->dc_predictor[component] = static_cast<int16_t>(dc);
    coeff[0] = static_cast<int16_t>(dc);
    // Row bits at 16, column bits at 24 (see scan_positions).
    uint32_t masks = dc != 0 ? 0x01010000u : 0u;
    int32_t abs_sum = dc < 0 ? -dc : dc;

    // AC coefficients, dequantised on magnitudes: t = 2 q m |level|, t / 16
    // rounded toward zero, an even nonzero result one step toward zero, then
    // the sign, and saturation to -2048..2047.
    const uint16_t* scale = scaled_matrix(s);
    int i = 0;
    for (;;) {
        window = in.peek32();
        int run;
        int32_t magnitude;
        bool negative;
        const uint32_t short_code = short_codes[window >> (32 - kShortCodeBits)];
        if (short_code != 0) {
            run = static_cast<int>((short_code >> 8) & 0x3F);
            magnitude = static_cast<int32_t>((short_code >> 16) & 0x3F);
            negative = (short_code >> 31) != 0;
            in.skip(static_cast<int>(short_code & 0x1F));
        } else if (const uint16_t entry = lookup_dct_coeff(window);
                   (run = entry >> 10) < kDctRunEscape) {
            const int length = (entry & 0xF) + 1;
            magnitude = (entry >> 4) & 0x3F;
            negative = ((window >> (31 - length)) & 1u) != 0;
            in.skip(length + 1);
        } else if (run == kDctRunEscape) {
            run = static_cast<int>((window >> 20) & 0x3F);
            const uint32_t f = (window >> 12) & 0xFF;
            int32_t level;
            if (f == 0) {
                level = std::max<int32_t>(static_cast<int32_t>((window >> 4) & 0xFF), 128);
                in.skip(28);
            } else if (f == 128) {
                level = std::clamp<int32_t>(static_cast<int32_t>((window >> 4) & 0xFF) - 256, -255,
                                            -128);
                in.skip(28);
            } else {
                level = static_cast<int8_t>(f);
                in.skip(20);
            }
            negative = level < 0;
            magnitude = negative ? -level : level;
            if (run >= kDctRunEndOfBlock) {
                break;
            }
        } else {
            if (run != kDctRunEndOfBlock) {
                in.skip(17);  // invalid code: run 63
            }
            break;
        }
        i += run + 1;
        if (i >= 64) {
            break;
        }
        int32_t v = (magnitude * scale[i]) >> 4;
        if (v != 0) {
            v = std::min((v - 1) | 1, negative ? -kCoefficientMin : kCoefficientMax);
            abs_sum += v;
            const uint32_t position = scan_positions[i];
            coeff[position & 63] = static_cast<int16_t>(negative ? -v : v);
            masks |= position;
        }
    }
    in.skip(2);

    const int64_t consumed = in.consumed(s->word_ptr);
    s->word_ptr += consumed >> 5;
    s->words_left -= static_cast<int32_t>(consumed >> 5);
    s->bit_offset = static_cast<int>(consumed & 31);

    reconstruct_block(s, targets.dst[n], targets.stride[n], (masks >> 16) & 0xFFu, masks >> 24,
                      abs_sum);
}

}  // namespace tarnvid
