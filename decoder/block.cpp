#include "decoder/block.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder/bit_reader.h"
#include "decoder/code_tables.h"
#include "decoder/idct.h"

namespace tarnvid {
namespace {

constexpr int kLuminance = 0;
constexpr int kCr = 1;
constexpr int kCb = 2;

// Plain vector stores: a string store of 128 bytes costs more to start.
inline void clear_block(int16_t* coeff) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        _mm_store_si128(reinterpret_cast<__m128i*>(coeff + i), zero);
    }
#else
    std::memset(coeff, 0, 64 * sizeof(int16_t));
#endif
}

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

}  // namespace

void decode_block(int n, DecoderStream* s) {
    // One check per block: a block, even of 63 escaped coefficients, takes
    // fewer than 57 words, and the buffer keeps slack words after its end.
    top_up(s, 100);
    int16_t* coeff = s->coeff_block;
    clear_block(coeff);

    uint32_t* word = s->word_ptr;
    int offset = s->bit_offset;

    // DC coefficient. Sizes up to 11 fit the 32-bit window with their code
    // (10 bits at most), so the differential is always read in full.
    uint32_t window = window32(word, offset);
    const bool luminance = n < 4;
    const VlcEntry size = dc_size(window, luminance);
    int32_t differential = 0;
    if (size.value > 0) {
        const uint32_t bits = (window << size.length) >> (32 - size.value);
        differential = (bits >> (size.value - 1)) != 0
                           ? static_cast<int32_t>(bits)
                           : static_cast<int32_t>(bits) + 1 - (1 << size.value);
    }
    advance_bits(word, offset, size.length + size.value);

    const bool restart = s->mb_address - s->past_intra_address > 1;
    const int component = luminance ? kLuminance : (n == 4 ? kCb : kCr);
    int32_t predictor = s->dc_predictor[component];
    if (restart && (n == 0 || n >= 4)) {
        predictor = 1024;
    }
    const int32_t dc = saturate_coefficient(8 * differential + predictor);
    s->dc_predictor[component] = static_cast<int16_t>(dc);
    coeff[0] = static_cast<int16_t>(dc);
    uint32_t row_mask = dc != 0 ? 1u : 0u;
    int32_t abs_sum = dc < 0 ? -dc : dc;

    // AC coefficients.
    const int32_t q = s->quantizer_scale;
    const uint8_t* matrix = s->intra_quantizer_matrix;
    int i = 0;
    for (;;) {
        window = window32(word, offset);
        const uint16_t entry = lookup_dct_coeff(window);
        int run = entry >> 10;
        int32_t level;
        if (run == kDctRunEndOfBlock) {
            break;
        }
        if (run == kDctRunEscape) {
            run = static_cast<int>((window >> 20) & 0x3F);
            const uint32_t f = (window >> 12) & 0xFF;
            if (f == 0) {
                level = std::max<int32_t>(static_cast<int32_t>((window >> 4) & 0xFF), 128);
                advance_bits(word, offset, 28);
            } else if (f == 128) {
                level = std::clamp<int32_t>(static_cast<int32_t>((window >> 4) & 0xFF) - 256, -255,
                                            -128);
                advance_bits(word, offset, 28);
            } else {
                level = static_cast<int8_t>(f);
                advance_bits(word, offset, 20);
            }
        } else {
            const int length = (entry & 0xF) + 1;
            level = (entry >> 4) & 0x3F;
            if ((window >> (31 - length)) & 1u) {
                level = -level;
            }
            advance_bits(word, offset, length + 1);
        }
        if (run >= kDctRunEndOfBlock) {
            break;
        }
        i += run + 1;
        if (i >= 64) {
            break;
        }
        const int position = zigzag_scan[i];
        const int32_t t = 2 * level * q * matrix[position];
        int32_t v = t / 16;
        if ((v & 1) == 0 && v != 0) {
            v += level < 0 ? 1 : -1;
        }
        v = saturate_coefficient(v);
        coeff[position] = static_cast<int16_t>(v);
        row_mask |= 1u << (position >> 3);
        abs_sum += v < 0 ? -v : v;
    }
    advance_bits(word, offset, 2);

    s->words_left -= static_cast<int32_t>(word - s->word_ptr);
    s->word_ptr = word;
    s->bit_offset = offset;

    if (s->output_mode == 19) {
        idct_4x4(coeff);
    } else {
        idct_8x8_known(coeff, row_mask, abs_sum);
    }
}

}  // namespace tarnvid
