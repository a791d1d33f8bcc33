#include "decoder/idct.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnvid {
namespace {

// One 8-point step; T is int32_t on the fast path and int64_t otherwise.
template <typename T>
constexpr void step8(T d0, T d1, T d2, T d3, T d4, T d5, T d6, T d7, T* out) {
    const T z1 = (d2 + d6) * 4433;
    const T e2 = z1 - d6 * 15137;
    const T e3 = z1 + d2 * 6270;
    const T e0 = (d0 + d4) * 8192;
    const T e1 = (d0 - d4) * 8192;
    const T a0 = e0 + e3;
    const T a3 = e0 - e3;
    const T a1 = e1 + e2;
    const T a2 = e1 - e2;

    T y1 = d7 + d1;
    T y2 = d5 + d3;
    T y3 = d7 + d3;
    T y4 = d5 + d1;
    const T y5 = (y3 + y4) * 9633;
    T o0 = d7 * 2446;
    T o1 = d5 * 16819;
    T o2 = d3 * 25172;
    T o3 = d1 * 12299;
    y1 = y1 * -7373;
    y2 = y2 * -20995;
    y3 = y3 * -16069 + y5;
    y4 = y4 * -3196 + y5;
    o0 = o0 + y1 + y3;
    o1 = o1 + y2 + y4;
    o2 = o2 + y2 + y3;
    o3 = o3 + y1 + y4;

    out[0] = a0 + o3;
    out[7] = a0 - o3;
    out[1] = a1 + o2;
    out[6] = a1 - o2;
    out[2] = a2 + o1;
    out[5] = a2 - o1;
    out[3] = a3 + o0;
    out[4] = a3 - o0;
}

inline void fast_row(int16_t* r) {
    if ((r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7]) == 0) {
        const auto dc = static_cast<int16_t>(r[0] * 4);
        for (int k = 0; k < 8; ++k) {
            r[k] = dc;
        }
        return;
    }
    int32_t out[8];
    step8<int32_t>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], out);
    for (int k = 0; k < 8; ++k) {
        r[k] = static_cast<int16_t>((out[k] + 1024) >> 11);
    }
}

// Column pass over all eight columns. With kUpperRowsZero the rows 4..7 are
// known to be zero; the arithmetic (and so the result) is the same.
template <bool kUpperRowsZero, int kShift = 18>
inline void fast_columns_body(int16_t* b) {
    constexpr int32_t kRound = 1 << (kShift - 1);
    for (int c = 0; c < 8; ++c) {
        const int32_t d0 = b[c];
        const int32_t d1 = b[8 + c];
        const int32_t d2 = b[16 + c];
        const int32_t d3 = b[24 + c];
        const int32_t d4 = kUpperRowsZero ? 0 : b[32 + c];
        const int32_t d5 = kUpperRowsZero ? 0 : b[40 + c];
        const int32_t d6 = kUpperRowsZero ? 0 : b[48 + c];
        const int32_t d7 = kUpperRowsZero ? 0 : b[56 + c];
        int32_t out[8];
        step8<int32_t>(d0, d1, d2, d3, d4, d5, d6, d7, out);
        for (int r = 0; r < 8; ++r) {
            b[8 * r + c] = static_cast<int16_t>((out[r] + kRound) >> kShift);
        }
    }
}

// The eight columns are independent lanes: built for AVX2 too, where the
// vectoriser has 32-bit multiplies across eight columns at once.
__attribute__((target_clones("avx2", "default"))) void columns_all(int16_t* b) {
    fast_columns_body<false>(b);
}
__attribute__((target_clones("avx2", "default"))) void columns_low(int16_t* b) {
    fast_columns_body<true>(b);
}

// 8x8 transpose of 16-bit values in place. Only the path without SSE2
// comes here (with it, every block beyond one row takes idct_sse2).
inline void transpose8x8(int16_t* b) {
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) {
            std::swap(b[8 * i + j], b[8 * j + i]);
        }
    }
}

// The row pass of a dense block: transposed, its rows are lanes too.
__attribute__((target_clones("avx2", "default"))) void rows_as_lanes(int16_t* b) {
    transpose8x8(b);
    fast_columns_body<false, 11>(b);
    transpose8x8(b);
}

#if defined(__SSE2__)
// step8 written out per output: out[k] = sum of d[j] * kExpanded[k][j]. The
// integers are exact, so every 32-bit sum equals step8's, and each factor
// fits 16 bits, so pairs of products come from one multiply-add.
constexpr auto kExpanded = [] {
    std::array<std::array<int32_t, 8>, 8> m{};
    for (int j = 0; j < 8; ++j) {
        int32_t d[8] = {};
        d[j] = 1;
        int32_t out[8];
        step8<int32_t>(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], out);
        for (int k = 0; k < 8; ++k) {
            m[k][j] = out[k];
        }
    }
    return m;
}();

// The factors of d[j0] and d[j1] for output k, paired as the multiply-add
// takes two interleaved rows.
inline __m128i factors(int k, int j0, int j1) {
    return _mm_set_epi16(
        static_cast<int16_t>(kExpanded[k][j1]), static_cast<int16_t>(kExpanded[k][j0]),
        static_cast<int16_t>(kExpanded[k][j1]), static_cast<int16_t>(kExpanded[k][j0]),
        static_cast<int16_t>(kExpanded[k][j1]), static_cast<int16_t>(kExpanded[k][j0]),
        static_cast<int16_t>(kExpanded[k][j1]), static_cast<int16_t>(kExpanded[k][j0]));
}

// One 8-point transform down each of the eight columns held in x[0..7]
// (row r of the block in x[r]), rounded and shifted by kShift. Outputs k and
// 7 - k share their even part (rows 0, 2, 4, 6) and their odd part (rows 1,
// 3, 5, 7) with opposite signs.
template <int kShift>
inline void columns_sse2(__m128i* x) {
    const __m128i round = _mm_set1_epi32(1 << (kShift - 1));
    const __m128i r02l = _mm_unpacklo_epi16(x[0], x[2]);
    const __m128i r02h = _mm_unpackhi_epi16(x[0], x[2]);
    const __m128i r46l = _mm_unpacklo_epi16(x[4], x[6]);
    const __m128i r46h = _mm_unpackhi_epi16(x[4], x[6]);
    const __m128i r13l = _mm_unpacklo_epi16(x[1], x[3]);
    const __m128i r13h = _mm_unpackhi_epi16(x[1], x[3]);
    const __m128i r57l = _mm_unpacklo_epi16(x[5], x[7]);
    const __m128i r57h = _mm_unpackhi_epi16(x[5], x[7]);
    for (int k = 0; k < 4; ++k) {
        const __m128i c02 = factors(k, 0, 2);
        const __m128i c46 = factors(k, 4, 6);
        const __m128i c13 = factors(k, 1, 3);
        const __m128i c57 = factors(k, 5, 7);
        const __m128i el = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(r02l, c02), _mm_madd_epi16(r46l, c46)), round);
        const __m128i eh = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(r02h, c02), _mm_madd_epi16(r46h, c46)), round);
        const __m128i ol = _mm_add_epi32(_mm_madd_epi16(r13l, c13), _mm_madd_epi16(r57l, c57));
        const __m128i oh = _mm_add_epi32(_mm_madd_epi16(r13h, c13), _mm_madd_epi16(r57h, c57));
        x[k] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(el, ol), kShift),
                               _mm_srai_epi32(_mm_add_epi32(eh, oh), kShift));
        x[7 - k] = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(el, ol), kShift),
                                   _mm_srai_epi32(_mm_sub_epi32(eh, oh), kShift));
    }
}

inline void transpose_sse2(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i c0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i c1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i c2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i c3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i c4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i c5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i c6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i c7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(c0, c4);
    r[1] = _mm_unpackhi_epi64(c0, c4);
    r[2] = _mm_unpacklo_epi64(c1, c5);
    r[3] = _mm_unpackhi_epi64(c1, c5);
    r[4] = _mm_unpacklo_epi64(c2, c6);
    r[5] = _mm_unpackhi_epi64(c2, c6);
    r[6] = _mm_unpacklo_epi64(c3, c7);
    r[7] = _mm_unpackhi_epi64(c3, c7);
}

// The whole fast transform in registers: transposed, the rows are columns
// too (row pass, shift 11), then back for the column pass (shift 18).
void idct_sse2(int16_t* b) {
    __m128i x[8];
    for (int i = 0; i < 8; ++i) {
        x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
    }
    transpose_sse2(x);
    columns_sse2<11>(x);
    transpose_sse2(x);
    columns_sse2<18>(x);
    for (int i = 0; i < 8; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i*>(b + 8 * i), x[i]);
    }
}
#endif

int16_t saturate16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Exact transform for blocks whose coefficients could overflow the fast path:
// 64-bit arithmetic and a 32-bit intermediate; samples saturate to 16 bits
// (write_block clamps them to 0..255 anyway).
void wide_idct_8x8(int16_t* block) {
    int64_t work[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* d = block + 8 * r;
        int64_t out[8];
        step8<int64_t>(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], out);
        for (int k = 0; k < 8; ++k) {
            work[8 * r + k] = (out[k] + 1024) >> 11;
        }
    }
    for (int c = 0; c < 8; ++c) {
        int64_t out[8];
        step8<int64_t>(work[c], work[8 + c], work[16 + c], work[24 + c], work[32 + c], work[40 + c],
                       work[48 + c], work[56 + c], out);
        for (int r = 0; r < 8; ++r) {
            block[8 * r + c] = saturate16((out[r] + 131072) >> 18);
        }
    }
}

inline void step4(int64_t d0, int64_t d1, int64_t d2, int64_t d3, int64_t d5, int64_t d6,
                  int64_t d7, int64_t* out) {
    const int64_t e0 = d0 * 16384;
    const int64_t e2 = d2 * 15137 - d6 * 6270;
    const int64_t a0 = e0 + e2;
    const int64_t a2 = e0 - e2;
    const int64_t o0 = d7 * -1730 + d5 * 11893 + d3 * -17799 + d1 * 8697;
    const int64_t o2 = d7 * -4176 + d5 * -4926 + d3 * 7373 + d1 * 20995;
    out[0] = a0 + o2;
    out[3] = a0 - o2;
    out[1] = a2 + o0;
    out[2] = a2 - o0;
}

// Rows set in a row mask (a table: without a population-count instruction
// in the baseline target the builtin is a library call).
constexpr auto kRowCount = [] {
    std::array<uint8_t, 256> t{};
    for (int m = 0; m < 256; ++m) {
        t[m] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(m)));
    }
    return t;
}();

}  // namespace

void idct_8x8_known(int16_t* block, uint32_t row_mask, int32_t abs_sum) {
    if (abs_sum > kFastIdctAbsSum) {
        wide_idct_8x8(block);
        return;
    }
    if (row_mask == 0) {
        return;  // all zero in, all zero out
    }
#if defined(__SSE2__)
    if (row_mask != 1) {
        idct_sse2(block);
        return;
    }
#endif
    if (kRowCount[row_mask & 0xFF] >= 4) {
        rows_as_lanes(block);
    } else {
        for (uint32_t rows = row_mask & 0xFFu; rows != 0; rows &= rows - 1) {
            fast_row(block + 8 * std::countr_zero(rows));
        }
    }
    if (row_mask == 1) {
        // Only row 0 is nonzero: every column is its first value, descaled.
        for (int c = 0; c < 8; ++c) {
            const auto v = static_cast<int16_t>((block[c] + 16) >> 5);
            for (int r = 0; r < 8; ++r) {
                block[8 * r + c] = v;
            }
        }
    } else if ((row_mask & 0xF0u) == 0) {
        columns_low(block);
    } else {
        columns_all(block);
    }
}

void idct_8x8(int16_t* block) {
    uint32_t row_mask = 0;
    int32_t abs_sum = 0;
    for (int i = 0; i < 64; ++i) {
        if (block[i] != 0) {
            row_mask |= 1u << (i >> 3);
            abs_sum += std::abs(static_cast<int32_t>(block[i]));
        }
    }
    idct_8x8_known(block, row_mask, abs_sum);
}

void idct_4x4(int16_t* block) {
    int64_t work[8][4] = {};
    for (int r = 0; r < 8; ++r) {
        if (r == 4) {
            continue;  // row 4 is never read
        }
        const int16_t* d = block + 8 * r;
        int64_t out[4];
        step4(d[0], d[1], d[2], d[3], d[5], d[6], d[7], out);
        for (int k = 0; k < 4; ++k) {
            work[r][k] = (out[k] + 2048) >> 12;
        }
    }
    for (int c = 0; c < 4; ++c) {
        int64_t out[4];
        step4(work[0][c], work[1][c], work[2][c], work[3][c], work[5][c], work[6][c], work[7][c],
              out);
        for (int r = 0; r < 4; ++r) {
            block[8 * r + c] = saturate16((out[r] + 262144) >> 19);
        }
    }
}

namespace {

inline uint8_t clamp_sample(int16_t v) {
    return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255));
}

// Eight rows, row r filled with value[r].
inline void fill_rows(uint8_t* dst, uint32_t stride, const uint8_t* value) {
    for (int r = 0; r < 8; ++r) {
        const uint64_t v = value[r] * 0x0101010101010101ull;
        std::memcpy(dst + static_cast<uint32_t>(r) * stride, &v, 8);
    }
}

// Eight rows equal to `row`.
inline void repeat_row(uint8_t* dst, uint32_t stride, const uint8_t* row) {
    uint64_t v;
    std::memcpy(&v, row, 8);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(dst + static_cast<uint32_t>(r) * stride, &v, 8);
    }
}

void write_samples(const int16_t* samples, uint8_t* dst, uint32_t stride, int size) {
#if defined(__SSE2__)
    if (size == 8) {
        // Saturating packs clamp to 0..255 exactly, two rows at a time.
        for (int r = 0; r < 8; r += 2) {
            const __m128i packed = _mm_packus_epi16(
                _mm_load_si128(reinterpret_cast<const __m128i*>(samples + 8 * r)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(samples + 8 * r + 8)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), packed);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * stride),
                             _mm_unpackhi_epi64(packed, packed));
        }
        return;
    }
#endif
    for (int r = 0; r < size; ++r) {
        const int16_t* src = samples + 8 * r;
        for (int k = 0; k < size; ++k) {
            dst[static_cast<uint32_t>(r) * stride + static_cast<uint32_t>(k)] =
                clamp_sample(src[k]);
        }
    }
}

inline void clear_block(int16_t* block) {
#if defined(__SSE2__)
    // Written out: as a loop the compiler turns it back into a string store.
    const __m128i zero = _mm_setzero_si128();
    auto* v = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(v + 0, zero);
    _mm_store_si128(v + 1, zero);
    _mm_store_si128(v + 2, zero);
    _mm_store_si128(v + 3, zero);
    _mm_store_si128(v + 4, zero);
    _mm_store_si128(v + 5, zero);
    _mm_store_si128(v + 6, zero);
    _mm_store_si128(v + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

}  // namespace

BlockTargets macroblock_targets(const DecoderStream* s) {
    BlockTargets t{};
    PictureBuffer* picture = s->display_picture;
    if (picture == nullptr || s->mb_width <= 0) {
        return t;
    }
    const auto address = static_cast<uint32_t>(s->mb_address);
    const auto width = static_cast<uint32_t>(s->mb_width);
    const uint32_t row = address / width;
    const uint32_t col = address % width;
    const bool half = s->output_mode == 19;
    const uint32_t shift = half ? 1 : 0;
    const uint32_t luma_stride = (16 * width) >> shift;
    const uint32_t chroma_stride = (8 * width) >> shift;
    for (int n = 0; n < 4; ++n) {
        const uint32_t x = (16 * col + ((n & 1) ? 8 : 0)) >> shift;
        const uint32_t y = (16 * row + ((n & 2) ? 8 : 0)) >> shift;
        t.dst[n] = picture->luminance + y * luma_stride + x;
        t.stride[n] = luma_stride;
    }
    const uint32_t chroma_offset = ((8 * row) >> shift) * chroma_stride + ((8 * col) >> shift);
    t.dst[4] = picture->cb + chroma_offset;
    t.dst[5] = picture->cr + chroma_offset;
    t.stride[4] = chroma_stride;
    t.stride[5] = chroma_stride;
    return t;
}

void write_block(DecoderStream* s, int n) {
    const BlockTargets t = macroblock_targets(s);
    if (t.dst[n] != nullptr) {
        write_samples(s->coeff_block, t.dst[n], t.stride[n], s->output_mode == 19 ? 4 : 8);
    }
}

void reconstruct_block(DecoderStream* s, uint8_t* dst, uint32_t stride, uint32_t row_mask,
                       uint32_t column_mask, int32_t abs_sum) {
    int16_t* block = s->coeff_block;
    const bool visible = dst != nullptr;
    if (s->output_mode == 19) {
        idct_4x4(block);
        if (visible) {
            write_samples(block, dst, stride, 4);
        }
        clear_block(block);
        return;
    }
    // The cheap shapes give what idct_8x8_known would, computed directly:
    // a row pass of a DC-only row is a fill of 4 * DC, and columns of equal
    // inputs give equal outputs.
    if (abs_sum <= kFastIdctAbsSum && (column_mask <= 1 || row_mask <= 1)) {
        if (row_mask <= 1 && column_mask <= 1) {
            // DC only: the row gives 4 * DC, every column its value descaled.
            const uint8_t v = clamp_sample(static_cast<int16_t>((block[0] * 4 + 16) >> 5));
            block[0] = 0;
            if (visible) {
                const uint8_t value[8] = {v, v, v, v, v, v, v, v};
                fill_rows(dst, stride, value);
            }
            return;
        }
        if (row_mask == 1) {
            // Row 0 only: one row pass, then each column is its first value.
            fast_row(block);
            uint8_t row[8];
            for (int c = 0; c < 8; ++c) {
                row[c] = clamp_sample(static_cast<int16_t>((block[c] + 16) >> 5));
            }
            std::memset(block, 0, 8 * sizeof(int16_t));
            if (visible) {
                repeat_row(dst, stride, row);
            }
            return;
        }
        // Column 0 only: each row is a fill of 4 times its first value, so one
        // column pass gives every column.
        int32_t out[8];
        step8<int32_t>(block[0] * 4, block[8] * 4, block[16] * 4, block[24] * 4, block[32] * 4,
                       block[40] * 4, block[48] * 4, block[56] * 4, out);
        uint8_t value[8];
        for (int r = 0; r < 8; ++r) {
            value[r] = clamp_sample(static_cast<int16_t>((out[r] + 131072) >> 18));
            block[8 * r] = 0;
        }
        if (visible) {
            fill_rows(dst, stride, value);
        }
        return;
    }
    idct_8x8_known(block, row_mask, abs_sum);
    if (visible) {
        write_samples(block, dst, stride, 8);
    }
    clear_block(block);
}

}  // namespace tarnvid
