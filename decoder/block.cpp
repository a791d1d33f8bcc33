#include "decoder/block.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/code_tables.h"
#include "decoder/idct.h"

namespace tarnvid {
namespace {

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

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

// dc_size in one lookup, by the first 10 bits (the longest code): the code
// length in the low nibble, the size in the high one. Plain objects, not a
// variable template, so that they are built in order with the other tables.
std::array<uint8_t, 1024> build_dc_sizes(bool luminance) {
    std::array<uint8_t, 1024> table{};
    for (uint32_t prefix = 0; prefix < table.size(); ++prefix) {
        const VlcEntry e = dc_size(prefix << 22, luminance);
        table[prefix] = static_cast<uint8_t>((e.value << 4) | e.length);
    }
    return table;
}
const std::array<uint8_t, 1024> luminance_dc_sizes = build_dc_sizes(true);
const std::array<uint8_t, 1024> chrominance_dc_sizes = build_dc_sizes(false);

// The differential DC value at the top of the window and its bits: `size`
// bits after the size code, a leading 0 marking a negative value.
struct DcDifferential {
    int32_t value;
    uint32_t length;
};
template <bool kIsLuminance>
inline DcDifferential dc_differential(uint32_t window) {
    const uint32_t entry = (kIsLuminance ? luminance_dc_sizes : chrominance_dc_sizes)[window >> 22];
    const uint32_t length = entry & 15;
    const uint32_t size = entry >> 4;
    const uint32_t after = window << length;
    // Sizes up to 11 and codes up to 10 bits fit the window; size 0 gives 0.
    const auto bits = static_cast<int32_t>((static_cast<uint64_t>(after) << size) >> 32);
    const int32_t negative = ~(static_cast<int32_t>(after) >> 31);
    return {bits + (negative & (1 - (1 << size))), length + size};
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

    // Consumes n bits (n <= 11) without the refill; the next skip refills
    // (it handles any count of bits left).
    void skip_unfilled(uint32_t n) {
        cache_ <<= n;
        bits_ -= static_cast<int>(n);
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

// For code_pairs: the code after the first one of an 11-bit prefix, in the
// same form, with kCountsBit set, where the first is a coefficient and the
// second lies wholly inside the prefix (a coefficient or the end of block).
// Otherwise the first entry again without its length and run and without
// kCountsBit: storing it repeats the first coefficient's store, so the loop
// takes two codes per lookup without a branch on whether there is a second.
constexpr uint32_t kCountsBit = 1u << 7;
// One lookup gives both: the first entry in the low half, the second in the
// high half.
const std::array<uint64_t, 1u << kShortCodeBits> code_pairs = [] {
    std::array<uint64_t, 1u << kShortCodeBits> table{};
    const uint32_t mask = (1u << kShortCodeBits) - 1;
    for (uint32_t prefix = 0; prefix < table.size(); ++prefix) {
        const uint32_t first = short_codes.entry[prefix];
        table[prefix] = first;
        if (first == 0 || first == kEndOfBlockEntry) {
            continue;
        }
        const uint32_t length = first & 63u;
        const uint32_t second = short_codes.entry[(prefix << length) & mask];
        const uint32_t second_length = second == kEndOfBlockEntry ? 2 : (second & 63u);
        const uint32_t entry = second != 0 && length + second_length <= kShortCodeBits
                                   ? second | kCountsBit
                                   : first & ~0xFF3Fu;
        table[prefix] |= static_cast<uint64_t>(entry) << 32;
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

// The scaled matrix of the current quantiser and matrix, with the scan
// positions (see DecoderStream::scaled_scan).
void scaled_matrix(DecoderStream* s) {
    if (s->scaled_matrix_scale != s->quantizer_scale ||
        s->scaled_matrix_version != s->intra_matrix_version) {
        int32_t low = 0xFFFF;
        int32_t high = 0;
        for (int i = 0; i < 64; ++i) {
            const auto scale = static_cast<uint16_t>(2 * s->quantizer_scale *
                                                     s->intra_quantizer_matrix[zigzag_scan[i]]);
            s->scaled_scan[i] = (static_cast<uint64_t>(scale) << 32) | scan_positions[i];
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
//
// Out of line, so that the loop has the registers to itself; the caller
// deals with blocks that end at once (most of them) without the call.
template <bool kUnclamped>
NOINLINE void ac_coefficients(BlockBits& reader, DecoderStream* s, BlockSums& block_sums) {
    // Local copies: kept in memory, the sums would chain every coefficient
    // through a load and a store.
    BlockBits in = reader;
    BlockSums sums = block_sums;
    int16_t* const coeff = s->coeff_block;
    const uint64_t* const scan = s->scaled_scan;
    uint32_t i = 0;
    for (;;) {
        const uint64_t pair = code_pairs[in.peek(kShortCodeBits)];
        const auto e = static_cast<uint32_t>(pair);
        int32_t magnitude;
        bool negative;
        if (e != 0) [[likely]] {
            if constexpr (kUnclamped) {
                // Two codes a lookup (see code_pairs). |v| = (p - 1) | 1;
                // the sign mask turns it into v.
                const auto f = static_cast<uint32_t>(pair >> 32);
                in.skip_unfilled(e & 63u);
                i += (e >> 8) & 0xFFu;
                if (i >= 64) {
                    break;
                }
                const int32_t sign = static_cast<int32_t>(e) >> 31;
                const uint64_t at = scan[i];
                const int32_t v =
                    (((static_cast<int32_t>((e >> 16) & 0xFFu) * static_cast<int32_t>(at >> 32)) >>
                      4) -
                     1) |
                    1;
                sums.abs_sum += v;
                coeff[at & 63] = static_cast<int16_t>((v ^ sign) - sign);
                sums.masks |= static_cast<uint32_t>(at);

                in.skip(f & 63u);
                i += (f >> 8) & 0xFFu;
                if (i >= 64) {
                    break;
                }
                const int32_t sign2 = static_cast<int32_t>(f) >> 31;
                const int32_t counts = static_cast<int32_t>(f << 24) >> 31;
                const uint64_t at2 = scan[i];
                const int32_t v2 =
                    (((static_cast<int32_t>((f >> 16) & 0xFFu) * static_cast<int32_t>(at2 >> 32)) >>
                      4) -
                     1) |
                    1;
                sums.abs_sum += v2 & counts;
                coeff[at2 & 63] = static_cast<int16_t>((v2 ^ sign2) - sign2);
                sums.masks |= static_cast<uint32_t>(at2);
                continue;
            }
            in.skip(e & 63u);
            i += (e >> 8) & 0xFFu;
            if (i >= 64) {
                break;
            }
            magnitude = static_cast<int32_t>((e >> 16) & 0xFFu);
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
        const uint64_t at = scan[i];
        int32_t v = (magnitude * static_cast<int32_t>(at >> 32)) >> 4;
        if (v != 0) {
            v = std::min((v - 1) | 1, negative ? -kCoefficientMin : kCoefficientMax);
            sums.abs_sum += v;
            coeff[at & 63] = static_cast<int16_t>(negative ? -v : v);
            sums.masks |= static_cast<uint32_t>(at);
        }
    }
    in.skip(2);
    reader = in;
    block_sums = sums;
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
void decode_blocks(DecoderStream* s, const BlockTargets& targets) {
    int16_t* coeff = s->coeff_block;
    const bool full_size = s->output_mode != 19;
    top_up(s, kBlockWords);
    const uint32_t* start = s->word_ptr;
    // Fewer than kBlockWords words left from the reader position exactly
    // when this many bits are consumed.
    int64_t refill_at = static_cast<int64_t>(s->words_left - kBlockWords + 1) * 32;
    BlockBits in(start, s->bit_offset);
    for (int n = 0; n < 6; ++n) {
        if (n > 0 && in.consumed(start) >= refill_at) [[unlikely]] {
            const int64_t consumed = in.consumed(start);
            s->word_ptr += consumed >> 5;
            s->words_left -= static_cast<int32_t>(consumed >> 5);
            s->bit_offset = static_cast<int>(consumed & 31);
            top_up(s, kBlockWords);
            start = s->word_ptr;
            refill_at = static_cast<int64_t>(s->words_left - kBlockWords + 1) * 32;
            in = BlockBits(start, s->bit_offset);
        }

        // DC coefficient.
        const bool luminance = n < 4;
        const DcDifferential differential =
            luminance ? dc_differential<true>(in.peek32()) : dc_differential<false>(in.peek32());
        in.skip(differential.length);
        const int component = luminance ? kLuminance : (n == 4 ? kCb : kCr);
        const int32_t dc =
            saturate_coefficient(8 * differential.value + s->dc_predictor[component]);
        s->dc_predictor[component] = static_cast<int16_t>(dc);
        coeff[0] = static_cast<int16_t>(dc);

        BlockSums sums{dc != 0 ? 0x01010000u : 0u, dc < 0 ? -dc : dc};
        if (static_cast<uint32_t>(code_pairs[in.peek(kShortCodeBits)]) == kEndOfBlockEntry) {
            in.skip(2);
        } else {
            ac_coefficients<kUnclamped>(in, s, sums);
        }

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
    scaled_matrix(s);
    if (s->scaled_matrix_unclamped) {
        decode_blocks<true>(s, targets);
    } else {
        decode_blocks<false>(s, targets);
    }
}

}  // namespace tarnvid
