/*
 * Scales a rectangle of one surface onto another, converting between 16-, 24- and 32-bit pixels on
 * the way. Stretch first tries a plain copy for equal sizes. Otherwise build_axis turns each axis
 * into a table of fixed-point taps, horizontal resamples unpacked source rows, and vertical blends
 * those rows into destination pixels. The tables, a ring of resampled rows and the work buffers
 * live in one Scratch per thread, so repeated paints with the same geometry reuse the tables.
 * Where SSE2 or AVX2 is available it does the bulk, and narrower code finishes the leftover
 * columns.
 */
#include "stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARN_STRETCH_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// The AVX2 functions carry their own target attribute, so they build without a global AVX2 flag
// and must be called only after has_avx2() says yes. Where this macro is undefined, #if reads it
// as 0.
#define TARN_STRETCH_AVX2 1
#endif
#endif

namespace tarn::platform::detail {

namespace {

constexpr int kWeightBits = 12;  // a pixel's tap weights sum to exactly 1 << kWeightBits
// Seven bits is the most that fits: white becomes 255 << 7 = 32640, still below 32767, and the
// SIMD multiply and pack steps treat these samples as signed 16-bit. An eighth bit would make
// bright samples negative.
constexpr int kMidBits = 7;      // fractional bits kept between the two passes
constexpr int kHorizShift = kWeightBits - kMidBits;
// Undoes both the vertical weights and the fraction left by the first pass: 32640 * 4096 >> 19 is
// 255 again.
constexpr int kVertShift = kWeightBits + kMidBits;

// One axis: for each destination pixel in [first, first + count), `taps`
// source indices (always valid) and weights. Every pixel has the same even
// number of taps; padding taps repeat a valid index with weight 0, so the
// inner loops have no per-pixel branches and work on pairs.
struct AxisTable {
    // These lengths and positions, with smooth, form the key that matches() compares. The -1 keeps
    // a fresh table from matching a real request before build_axis has filled it.
    int dst_len = -1, src_start = 0, src_len = 0, src_size = 0, first = 0, count = 0;
    bool smooth = false;
    int taps = 0;
    std::vector<int> index;
    std::vector<std::int32_t> pair_weight;  // two int16 weights per entry: low, high
    std::vector<std::int16_t> weight;
    bool identity = false;  // pixel i is source pixel index[0] + i alone

    // The key includes the clipped span (first and count), so repainting a different part of the
    // same picture rebuilds the table.
    bool matches(int dl, int ss, int sl, int sz, int f, int c, bool sm) const {
        return dst_len == dl && src_start == ss && src_len == sl && src_size == sz && first == f &&
               count == c && smooth == sm;
    }
};

struct RealTap {
    int index;
    double weight;
};

// The real-valued taps of destination pixel d (shrinking: the covered source
// area; enlarging: the two nearest pixel centres).
void real_taps(std::vector<RealTap>& t, int d, int dst_len, int src_start, int src_len,
               int src_size, bool smooth) {
    t.clear();
    const double scale = static_cast<double>(src_len) / dst_len;
    // Clamps to the whole surface, not to the source rectangle. Taps past the surface edge repeat
    // the edge pixel, while taps just outside the rectangle but still on the surface read the real
    // neighbour.
    auto clamp_index = [&](long long i) {
        return static_cast<int>(std::clamp<long long>(i, 0, src_size - 1));
    };
    if (!smooth) {
        // Nearest pixel: the destination centre is mapped back and truncated. Shrinking 4 pixels
        // to 2 gives scale 2, so d = 0 takes source 1 and d = 1 takes source 3.
        t.push_back({clamp_index(src_start + static_cast<long long>((d + 0.5) * scale)), 1.0});
    } else if (scale > 1.0) {
        // The destination pixel covers [a, b) in source units, and each source pixel weighs in by
        // its overlap. For 5 pixels shrunk to 2, d = 0 covers [0, 2.5): overlaps 1, 1 and 0.5,
        // which become weights 0.4, 0.4 and 0.2.
        const double a = src_start + d * scale, b = a + scale;
        double total = 0;
        for (long long i = static_cast<long long>(std::floor(a)); i < b; ++i) {
            const double w = std::min<double>(static_cast<double>(i + 1), b) -
                             std::max<double>(static_cast<double>(i), a);
            // Rounding in a and b can leave an empty overlap at an end; such a tap would add
            // nothing.
            if (w <= 0)
                continue;
            t.push_back({clamp_index(i), w});
            total += w;
        }
        for (auto& x : t)
            x.weight /= total;
    } else {
        // The half-pixel shifts line up pixel centres instead of left edges. Enlarging 2 pixels to
        // 4, d = 1 has its centre at 0.25 and blends source 0 and 1 by 0.75 and 0.25.
        const double centre = src_start + (d + 0.5) * scale - 0.5;
        // floor, not a cast, because the centre can be negative: at d = 0 of the same example it
        // is -0.25, giving taps -1 and 0, which both clamp to pixel 0.
        const double f = std::floor(centre);
        const double frac = centre - f;
        const long long i0 = static_cast<long long>(f);
        t.push_back({clamp_index(i0), 1.0 - frac});
        if (frac > 0)
            t.push_back({clamp_index(i0 + 1), frac});
    }
}

// Fills the table for one axis and records its key. dst_len must not be zero and src_size must be
// at least 1, as the scale divides by the first and the clamp needs a valid range.
void build_axis(AxisTable& a, int dst_len, int src_start, int src_len, int src_size, int first,
                int count, bool smooth) {
    a.dst_len = dst_len;
    a.src_start = src_start;
    a.src_len = src_len;
    a.src_size = src_size;
    a.first = first;
    a.count = count;
    a.smooth = smooth;
    const double scale = static_cast<double>(src_len) / dst_len;
    // A span of length scale can touch ceil(scale) + 1 pixels when it starts inside one: at 2.5,
    // [0.75, 3.25) touches four. The other modes need at most two taps.
    const int most = smooth && scale > 1.0 ? static_cast<int>(std::ceil(scale)) + 1 : 2;
    // Rounds up to an even count, because the weights are packed and applied in pairs.
    a.taps = std::max(2, (most + 1) & ~1);
    const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(a.taps);
    a.index.assign(n, 0);
    a.weight.assign(n, 0);
    std::vector<RealTap> t;
    std::vector<int> w;
    for (int i = 0; i < count; ++i) {
        real_taps(t, first + i, dst_len, src_start, src_len, src_size, smooth);
        // Rounded to integers summing exactly to one, so flat colours stay exact.
        w.assign(t.size(), 0);
        int total = 0;
        std::size_t biggest = 0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            w[k] = static_cast<int>(std::lround(t[k].weight * (1 << kWeightBits)));
            total += w[k];
            if (w[k] > w[biggest])
                biggest = k;
        }
        // The rounding error goes to the heaviest tap, where it shows least. Weights 0.4, 0.4 and
        // 0.2 round to 1638, 1638 and 819, which is 4095, so the first becomes 1639.
        w[biggest] += (1 << kWeightBits) - total;
        const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(a.taps);
        for (int k = 0; k < a.taps; ++k) {
            // Slots past the real taps reuse the last real index, so the loops can load from it
            // harmlessly while its weight of 0 cancels it.
            const std::size_t from =
                std::min<std::size_t>(static_cast<std::size_t>(k), t.size() - 1);
            a.index[base + static_cast<std::size_t>(k)] = t[from].index;
            a.weight[base + static_cast<std::size_t>(k)] =
                static_cast<std::int16_t>(static_cast<std::size_t>(k) < t.size() ? w[from] : 0);
        }
    }
    a.identity = true;
    for (int i = 0; i < count && a.identity; ++i) {
        const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(a.taps);
        // Both conditions matter: the first tap must carry the full weight and the indices must
        // run on without gaps, since horizontal then reads one contiguous block.
        a.identity = a.weight[base] == (1 << kWeightBits) && a.index[base] == a.index[0] + i;
    }
    a.pair_weight.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        // Going through uint16_t stops a sign bit from spilling into the other half. Weights 3072
        // and 1024 pack to 0x04000C00; the multiply-add then applies the low half to the first
        // sample of a pair and the high half to the second.
        a.pair_weight[k] = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.weight[2 * k])) |
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.weight[2 * k + 1])) << 16));
    }
}

// Per-thread state: the last geometry's tables and the scratch rows.
struct Scratch {
    AxisTable x, y;
    std::vector<std::uint8_t> src_row;       // one source row as B, G, R, X
    std::vector<std::uint16_t> cache;        // horizontally resampled rows, 4 channels
    std::vector<int> cache_tag;              // source row held by each cache slot
    std::vector<std::uint8_t> out_row;       // one destination row as B, G, R, X
    std::vector<const std::uint16_t*> rows;  // the cached rows one destination row blends
};

// Out of line so the thread-local look-up happens once per paint, not at
// every use inside the loops.
[[gnu::noinline]] Scratch& scratch() {
    // The buffers keep their capacity between calls, so steady repainting soon stops allocating.
    // Their contents belong to the paint in progress; just the two axis tables carry over.
    thread_local Scratch s;
    return s;
}

std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    // memcpy allows an unaligned address. It reads four bytes, which is why the rows passed to the
    // horizontal pass must have four bytes per pixel.
    std::memcpy(&v, p, 4);
    return v;
}

// One source row to B, G, R, X bytes (16-bit values expanded by repeating
// their top bits, so white stays white).
void unpack_row(const std::uint8_t* p, int bpp, int n, std::uint8_t* out) {
    switch (bpp) {
        case 16:
            for (int i = 0; i < n; ++i, p += 2, out += 4) {
                const unsigned v = p[0] | (p[1] << 8);
                const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                // For example 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. pack_row drops
                // the added low bits again, so an unscaled 16-bit value survives the round trip.
                out[0] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
                out[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
                out[2] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
                out[3] = 0;
            }
            break;
        case 24:
            for (int i = 0; i < n; ++i, p += 3, out += 4) {
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                out[3] = 0;
            }
            break;
        default:
            // The fourth byte is copied as found here; pack_row and the vertical pass clear it on
            // output.
            std::memcpy(out, p, static_cast<std::size_t>(n) * 4);
    }
}

// B, G, R, X bytes to the destination format (the fourth byte of 32-bit
// pixels is always 0).
void pack_row(const std::uint8_t* in, int bpp, int n, std::uint8_t* p) {
    switch (bpp) {
        case 16:
            for (int i = 0; i < n; ++i, in += 4, p += 2) {
                const unsigned v = ((in[2] >> 3) << 11) | ((in[1] >> 2) << 5) | (in[0] >> 3);
                p[0] = static_cast<std::uint8_t>(v & 0xFF);
                p[1] = static_cast<std::uint8_t>(v >> 8);
            }
            break;
        case 24:
            for (int i = 0; i < n; ++i, in += 4, p += 3) {
                p[0] = in[0];
                p[1] = in[1];
                p[2] = in[2];
            }
            break;
        default:
            for (int i = 0; i < n; ++i) {
                // On a little-endian CPU the top byte of the word is the fourth byte in memory, so
                // the mask clears X and keeps B, G and R.
                const std::uint32_t v = load_u32(in + 4 * i) & 0x00FFFFFFu;
                std::memcpy(p + 4 * i, &v, 4);
            }
    }
}

#if TARN_STRETCH_AVX2
bool has_avx2() {
    // The CPU is asked once, on the first call; later calls return the stored answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The two-tap horizontal pass four columns a step; returns the columns done.
[[gnu::target("avx2")]] int horizontal2_avx2(const std::uint8_t* row, const int* idx,
                                             const std::int32_t* pw, int count,
                                             std::uint16_t* out) {
    // Half of the divisor, added before the shift so results round to nearest.
    const __m256i round = _mm256_set1_epi32(1 << (kHorizShift - 1));
    // Interleaves the two taps of a column as B B G G R R X X, so that one multiply-add yields a
    // weighted sum per channel. idx is captured by reference, so the same offsets 0 to 6 follow it
    // as the loop advances.
    auto pair = [&](int i) {
        return _mm_unpacklo_epi8(
            _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[i]))),
            _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[i + 1]))));
    };
    int c = 0;
    for (; c + 4 <= count; c += 4, idx += 8, pw += 4) {
        const __m256i p01 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pair(0), pair(2)));
        const __m256i p23 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pair(4), pair(6)));
        // Each 128-bit lane holds one column, so its weight pair is repeated four times, once per
        // channel.
        const __m256i w01 =
            _mm256_setr_epi32(pw[0], pw[0], pw[0], pw[0], pw[1], pw[1], pw[1], pw[1]);
        const __m256i w23 =
            _mm256_setr_epi32(pw[2], pw[2], pw[2], pw[2], pw[3], pw[3], pw[3], pw[3]);
        const __m256i a =
            _mm256_srai_epi32(_mm256_add_epi32(round, _mm256_madd_epi16(p01, w01)), kHorizShift);
        const __m256i b =
            _mm256_srai_epi32(_mm256_add_epi32(round, _mm256_madd_epi16(p23, w23)), kHorizShift);
        // Packing works within 128-bit lanes: columns come out 0 2 1 3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    return c;
}

// The vertical pass eight pixels a step; returns the pixels done.
[[gnu::target("avx2")]] int vertical_avx2(const std::uint16_t* const* rows, const std::int32_t* pw,
                                          int taps, int cols, std::uint8_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (kVertShift - 1));
    // Clears the fourth byte of each finished pixel, as the 32-bit format here requires.
    const __m256i no_fourth = _mm256_set1_epi32(0x00FFFFFF);
    int done = 0;
    for (; done + 8 <= cols; done += 8) {
        // Starting from the rounding constant saves a separate addition after the taps are summed.
        __m256i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
        const std::size_t at = static_cast<std::size_t>(done) * 4;
        for (int k = 0; k < taps; k += 2) {
            const __m256i pair = _mm256_set1_epi32(pw[k / 2]);
            const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + at));
            const __m256i a1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + at + 16));
            const __m256i b0 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + at));
            const __m256i b1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + at + 16));
            // Unpacking works within lanes too: acc0 gathers pixels 0 and 2, acc1 pixels 1 and 3.
            // Packing the two together below puts them back in order 0 to 3.
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), pair));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), pair));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), pair));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), pair));
        }
        const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kVertShift),
                                              _mm256_srai_epi32(acc1, kVertShift));
        const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kVertShift),
                                              _mm256_srai_epi32(acc3, kVertShift));
        // Lane-wise packing leaves pixel pairs in the order 01 45 23 67.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                            _mm256_and_si256(bytes, no_fourth));
    }
    return done;
}
#endif

// Horizontal pass: `cols` destination pixels from one B, G, R, X source row,
// each channel as value << kMidBits.
void horizontal(const std::uint8_t* row, const AxisTable& t, std::uint16_t* out) {
    if (t.identity) {
        // Columns that map one to one (the same width): only a widening.
        const std::uint8_t* in = row + 4 * static_cast<std::size_t>(t.index[0]);
        const std::size_t n = static_cast<std::size_t>(t.count) * 4;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint16_t>(in[i] << kMidBits);
        return;
    }
    const int taps = t.taps;
    const int* idx = t.index.data();
#if TARN_STRETCH_SSE2
    const std::int32_t* pw = t.pair_weight.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kHorizShift - 1));
    int c = 0;
#if TARN_STRETCH_AVX2
    if (taps == 2 && has_avx2()) {
        c = horizontal2_avx2(row, idx, pw, t.count, out);
        // Moves past the finished columns, with two indices and one packed weight pair for each,
        // so the loops below carry on from column c.
        idx += 2 * c;
        pw += c;
    }
#endif
    if (taps == 2) {
        // Enlarging: two taps a column, two columns a step.
        for (; c + 2 <= t.count; c += 2, idx += 4, pw += 2) {
            const __m128i a0 = _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[0])));
            const __m128i b0 = _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[1])));
            const __m128i a1 = _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[2])));
            const __m128i b1 = _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[3])));
            const __m128i both =
                _mm_unpacklo_epi64(_mm_unpacklo_epi8(a0, b0), _mm_unpacklo_epi8(a1, b1));
            const __m128i acc0 = _mm_add_epi32(
                round, _mm_madd_epi16(_mm_unpacklo_epi8(both, zero), _mm_set1_epi32(pw[0])));
            const __m128i acc1 = _mm_add_epi32(
                round, _mm_madd_epi16(_mm_unpackhi_epi8(both, zero), _mm_set1_epi32(pw[1])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c),
                             _mm_packs_epi32(_mm_srai_epi32(acc0, kHorizShift),
                                             _mm_srai_epi32(acc1, kHorizShift)));
        }
    }
    // Takes the odd column left over from two-tap work, or the whole row when there are more than
    // two taps. Example: samples 100 and 200 with weights 3072 and 1024 sum to 512000, and (512000
    // + 16) >> 5 is 16000, which is 125 << 7.
    for (; c < t.count; ++c, idx += taps, pw += taps / 2) {
        __m128i acc = round;
        for (int k = 0; k < taps; k += 2) {
            const __m128i a = _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[k])));
            const __m128i b = _mm_cvtsi32_si128(static_cast<int>(load_u32(row + 4 * idx[k + 1])));
            const __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, _mm_set1_epi32(pw[k / 2])));
        }
        acc = _mm_srai_epi32(acc, kHorizShift);
        // Stores just the low eight bytes, one column; a full 16-byte store would run past the row
        // at the last column.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * c), _mm_packs_epi32(acc, acc));
    }
#else
    const std::int16_t* w = t.weight.data();
    for (int c = 0; c < t.count; ++c, idx += taps, w += taps) {
        int acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < taps; ++k) {
            const std::uint8_t* p = row + 4 * idx[k];
            for (int ch = 0; ch < 4; ++ch)
                acc[ch] += w[k] * p[ch];
        }
        for (int ch = 0; ch < 4; ++ch)
            out[4 * c + ch] =
                static_cast<std::uint16_t>((acc[ch] + (1 << (kHorizShift - 1))) >> kHorizShift);
    }
#endif
}

// Vertical pass: blends `taps` resampled rows into `cols` B, G, R, X pixels.
void vertical_scalar(const std::uint16_t* const* rows, const std::int16_t* w, int taps, int from,
                     int to, std::uint8_t* out) {
    for (int i = from * 4; i < to * 4; ++i) {
        int acc = 1 << (kVertShift - 1);
        for (int k = 0; k < taps; ++k)
            acc += w[k] * rows[k][i];
        out[i] = (i & 3) == 3 ? 0 : static_cast<std::uint8_t>(std::min(acc >> kVertShift, 255));
    }
}

void vertical(const std::uint16_t* const* rows, const std::int16_t* w, const std::int32_t* pw,
              int taps, int cols, std::uint8_t* out) {
    int done = 0;
#if TARN_STRETCH_SSE2
    const __m128i round = _mm_set1_epi32(1 << (kVertShift - 1));
    const __m128i no_fourth = _mm_set1_epi32(0x00FFFFFF);
#if TARN_STRETCH_AVX2
    // Leaves at most seven columns for the SSE2 loop, which in turn leaves at most three for the
    // scalar one.
    if (has_avx2())
        done = vertical_avx2(rows, pw, taps, cols, out);
#endif
    for (; done + 4 <= cols; done += 4) {
        __m128i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
        const std::size_t at = static_cast<std::size_t>(done) * 4;
        for (int k = 0; k < taps; k += 2) {
            const __m128i pair = _mm_set1_epi32(pw[k / 2]);
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at + 8));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + at));
            const __m128i b1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + at + 8));
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), pair));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), pair));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), pair));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), pair));
        }
        const __m128i lo =
            _mm_packs_epi32(_mm_srai_epi32(acc0, kVertShift), _mm_srai_epi32(acc1, kVertShift));
        const __m128i hi =
            _mm_packs_epi32(_mm_srai_epi32(acc2, kVertShift), _mm_srai_epi32(acc3, kVertShift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                         _mm_and_si128(_mm_packus_epi16(lo, hi), no_fourth));
    }
#else
    (void)pw;
#endif
    vertical_scalar(rows, w, taps, done, cols, out);
}

// The source rectangle maps one to one onto the destination: a format copy.
bool copy_if_identity(Surface& dst, const CRect& area, int x, int y, int width, int height,
                      const Surface& src, int sx, int sy, int sw, int sh, Scratch& s) {
    // The source rectangle must lie wholly on the surface, because this path does not clamp. One
    // that hangs over an edge goes to the resampler, which repeats edge pixels. The sums use long
    // long so that large offsets cannot overflow.
    if (width != sw || height != sh || sx < 0 || sy < 0 ||
        static_cast<long long>(sx) + sw > src.width() ||
        static_cast<long long>(sy) + sh > src.height())
        return false;
    const int cols = area.Width();
    s.out_row.resize(static_cast<std::size_t>(cols) * 4);
    const std::size_t sbytes = static_cast<std::size_t>(src.bytes_per_pixel());
    const std::size_t dbytes = static_cast<std::size_t>(dst.bytes_per_pixel());
    for (int dy = area.top; dy < area.bottom; ++dy) {
        // Clipping on the destination moves the source start by the same amount: with y = 10 and
        // sy = 3, destination row 12 reads source row 5.
        const std::uint8_t* from = src.data() +
                                   static_cast<std::size_t>(sy + dy - y) * src.stride() +
                                   static_cast<std::size_t>(sx + area.left - x) * sbytes;
        std::uint8_t* to = dst.data() + static_cast<std::size_t>(dy) * dst.stride() +
                           static_cast<std::size_t>(area.left) * dbytes;
        // Equal 16- or 24-bit formats are copied byte for byte. 32-bit to 32-bit goes through
        // pack_row instead, so that the fourth byte comes out 0.
        if (src.bits_per_pixel() == dst.bits_per_pixel() && dst.bits_per_pixel() != 32) {
            std::memcpy(to, from, static_cast<std::size_t>(cols) * dbytes);
        } else if (src.bits_per_pixel() == 32) {
            pack_row(from, dst.bits_per_pixel(), cols, to);
        } else {
            unpack_row(from, src.bits_per_pixel(), cols, s.out_row.data());
            pack_row(s.out_row.data(), dst.bits_per_pixel(), cols, to);
        }
    }
    return true;
}

}  // namespace

// Draws the part of the destination rectangle (x, y, width, height) that area selects. area is in
// dst coordinates and is not clipped here, so it must already lie within both dst and that
// rectangle.
void Stretch(Surface& dst, const CRect& area, int x, int y, int width, int height,
             const Surface& src, int sx, int sy, int sw, int sh, bool smooth) {
    Scratch& s = scratch();
    if (copy_if_identity(dst, area, x, y, width, height, src, sx, sy, sw, sh, s))
        return;
    const int cols = area.Width();
    // The scale comes from the full width and area sets just the starting pixel, so a partial
    // repaint yields the same pixels as a full one.
    if (!s.x.matches(width, sx, sw, src.width(), area.left - x, cols, smooth))
        build_axis(s.x, width, sx, sw, src.width(), area.left - x, cols, smooth);
    if (!s.y.matches(height, sy, sh, src.height(), area.top - y, area.Height(), smooth))
        build_axis(s.y, height, sy, sh, src.height(), area.top - y, area.Height(), smooth);

    // The rows one destination row needs lie within a range no longer than
    // its tap count, so a ring of that many slots never evicts a row still
    // needed, and each source row is resampled once per paint.
    const int slots = s.y.taps;
    const std::size_t row_len = static_cast<std::size_t>(cols) * 4;
    s.cache.resize(row_len * static_cast<std::size_t>(slots));
    // Tags are reset for each paint because the source pixels or the columns may have changed
    // since the last one. No row is numbered -1, so each slot starts empty.
    s.cache_tag.assign(static_cast<std::size_t>(slots), -1);
    // Holds a full source row, not just the rectangle, because the table's indices count from the
    // surface's left edge.
    s.src_row.resize(static_cast<std::size_t>(src.width()) * 4);
    s.out_row.resize(row_len);
    s.rows.resize(static_cast<std::size_t>(slots));

    const int dst_bpp = dst.bits_per_pixel();
    const std::size_t dbytes = static_cast<std::size_t>(dst.bytes_per_pixel());
    for (int r = 0; r < area.Height(); ++r) {
        const std::size_t base = static_cast<std::size_t>(r) * static_cast<std::size_t>(slots);
        for (int k = 0; k < slots; ++k) {
            const int sr = s.y.index[base + static_cast<std::size_t>(k)];
            // Neighbouring rows land in different slots: with four slots, rows 5 to 8 use 1, 2, 3
            // and 0. When the next destination row needs 6 to 9, row 9 replaces row 5 and the
            // others are reused.
            const std::size_t slot = static_cast<std::size_t>(sr % slots);
            std::uint16_t* cached = s.cache.data() + slot * row_len;
            if (s.cache_tag[slot] != sr) {
                const std::uint8_t* line = src.data() + static_cast<std::size_t>(sr) * src.stride();
                // 32-bit rows already have the layout horizontal reads, so they are used in place.
                if (src.bits_per_pixel() != 32) {
                    unpack_row(line, src.bits_per_pixel(), src.width(), s.src_row.data());
                    line = s.src_row.data();
                }
                horizontal(line, s.x, cached);
                s.cache_tag[slot] = sr;
            }
            // These pointers stay valid for the whole paint, as the cache is not resized after the
            // loop starts. Padding taps may point at the same row twice.
            s.rows[static_cast<std::size_t>(k)] = cached;
        }
        std::uint8_t* to = dst.data() + static_cast<std::size_t>(area.top + r) * dst.stride() +
                           static_cast<std::size_t>(area.left) * dbytes;
        // 32-bit destinations take the blended pixels as they are.
        std::uint8_t* blended = dst_bpp == 32 ? to : s.out_row.data();
        // base / 2 is exact because the tap count is even, so both weight arrays start at the same
        // destination row.
        vertical(s.rows.data(), s.y.weight.data() + base, s.y.pair_weight.data() + base / 2, slots,
                 cols, blended);
        if (dst_bpp != 32)
            pack_row(blended, dst_bpp, cols, to);
    }
}

}  // namespace tarn::platform::detail
