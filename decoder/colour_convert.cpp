#include "decoder/colour_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "decoder/picture_store.h"

namespace tarnvid {
namespace {

constexpr double kCrRed = 1.4013377926421404;
constexpr double kCrGreen = -0.7136038186157518;
constexpr double kCbGreen = -0.34441087613293053;
constexpr double kCbBlue = 1.7734138972809665;

ColourPath widest_path = ColourPath::avx2;

int32_t red_pixels[768];
// gamma_table as bytes (its values are 0..255), for the per-pixel pass, and
// the chrominance terms paired by the sample they come from.
uint8_t gamma_bytes[256];
struct CrTerms {
    int16_t red;
    int16_t green;
};
struct CbTerms {
    int16_t blue;
    int16_t green;
};
CrTerms cr_terms[256];
CbTerms cb_terms[256];
int32_t green_pixels[768];
int32_t blue_pixels[768];

void build_gamma_steps();  // the vector form of gamma_bytes, further down

// A chrominance factor in fixed point for the vector path: the term of a
// centred sample c is sign(c) * (whole * |c| + (|c| * fraction) >> 16),
// negated when `negative`. Chosen by build_colour_tables to reproduce its
// table for every sample; `exact` stays false (tables used) otherwise.
struct TermMultiplier {
    int whole = 0;
    uint16_t fraction = 0;
    bool negative = false;
};
struct TermMultipliers {
    TermMultiplier cr_red;
    TermMultiplier cr_green;
    TermMultiplier cb_green;
    TermMultiplier cb_blue;
    bool exact = false;
};
TermMultipliers multipliers;

int fixed_point_term(int sample, const TermMultiplier& m) {
    const int c = sample - 128;
    const int a = c < 0 ? -c : c;
    const int magnitude = m.whole * a + ((a * m.fraction) >> 16);
    const int t = c < 0 ? -magnitude : magnitude;
    return m.negative ? -t : t;
}

// Searches near the factor's own fixed-point value for a fraction that
// gives exactly the table's term for all 256 samples.
bool fit_multiplier(double factor, const int32_t* table, TermMultiplier& m) {
    const double magnitude = std::fabs(factor);
    m.negative = factor < 0;
    m.whole = static_cast<int>(magnitude);
    if (m.whole > 1) {
        return false;  // the vector path adds |c| at most once
    }
    const long centre = std::lround((magnitude - m.whole) * 65536.0);
    for (long d = 0; d < 512; ++d) {
        for (const long f : {centre + d, centre - d}) {
            if (f < 0 || f > 65535) {
                continue;
            }
            m.fraction = static_cast<uint16_t>(f);
            bool all = true;
            for (int i = 0; i < 256 && all; ++i) {
                all = fixed_point_term(i, m) == table[i];
            }
            if (all) {
                return true;
            }
        }
    }
    return false;
}

struct Channel {
    int bits;
    int shift;
};

Channel channel_of(uint32_t mask) {
    return {std::popcount(mask), std::countr_zero(mask)};
}

void fill_pixel_table(int32_t* table, uint32_t mask) {
    const Channel ch = channel_of(mask);
    for (int i = 0; i < 256; ++i) {
        table[256 + i] = (i >> (8 - ch.bits)) << ch.shift;
    }
    for (int i = 0; i < 256; ++i) {
        table[i] = table[256];
        table[512 + i] = table[256 + 255];
    }
}

struct ChromaTerms {
    int32_t red;
    int32_t green;
    int32_t blue;
};

inline ChromaTerms terms_of(uint8_t cr, uint8_t cb) {
    return {cr_red_table[cr], cr_green_table[cr] + cb_green_table[cb], cb_blue_table[cb]};
}

// Sum over a 2x2 luminance block of (gamma value + term), for one channel.
struct BlockSums {
    int32_t red;
    int32_t green;
    int32_t blue;
};

inline BlockSums block_sums(const uint8_t* y0, const uint8_t* y1, const ChromaTerms& t) {
    const int32_t l =
        gamma_table[y0[0]] + gamma_table[y0[1]] + gamma_table[y1[0]] + gamma_table[y1[1]];
    return {l + 4 * t.red, l + 4 * t.green, l + 4 * t.blue};
}

}  // namespace

int32_t gamma_table[256];
int32_t cr_red_table[256];
int32_t cr_green_table[256];
int32_t cb_green_table[256];
int32_t cb_blue_table[256];
const int32_t* const red_pixel_table = red_pixels + 256;
const int32_t* const green_pixel_table = green_pixels + 256;
const int32_t* const blue_pixel_table = blue_pixels + 256;

void limit_colour_path(ColourPath widest) {
    widest_path = widest;
}

int build_colour_tables() {
    for (int i = 0; i < 256; ++i) {
        gamma_table[i] = static_cast<int32_t>(255.0 * std::pow(i / 255.0, 1.0 / 1.1));
        const double c = i - 128;
        cr_red_table[i] = static_cast<int32_t>(c * kCrRed);
        cr_green_table[i] = static_cast<int32_t>(c * kCrGreen);
        cb_green_table[i] = static_cast<int32_t>(c * kCbGreen);
        cb_blue_table[i] = static_cast<int32_t>(c * kCbBlue);
    }
    for (int i = 0; i < 256; ++i) {
        gamma_bytes[i] = static_cast<uint8_t>(gamma_table[i]);
        cr_terms[i] = {static_cast<int16_t>(cr_red_table[i]),
                       static_cast<int16_t>(cr_green_table[i])};
        cb_terms[i] = {static_cast<int16_t>(cb_blue_table[i]),
                       static_cast<int16_t>(cb_green_table[i])};
    }
    multipliers.exact = fit_multiplier(kCrRed, cr_red_table, multipliers.cr_red) &&
                        fit_multiplier(kCrGreen, cr_green_table, multipliers.cr_green) &&
                        fit_multiplier(kCbGreen, cb_green_table, multipliers.cb_green) &&
                        fit_multiplier(kCbBlue, cb_blue_table, multipliers.cb_blue);
#if defined(__x86_64__) || defined(__i386__)
    build_gamma_steps();
#endif
    fill_pixel_table(red_pixels, kRedMask);
    fill_pixel_table(green_pixels, kGreenMask);
    fill_pixel_table(blue_pixels, kBlueMask);
    return 1;
}

void convert_rgb_full(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                      int rows, int cols) {
    tarnvid_yuv420_to_bgr(y, cb, cr, cols, cols / 2, cols, rows, out, cols * 3);
}

void convert_rgb_half(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                      int rows, int cols) {
    const int half = cols / 2;
    for (int k = 0; k < rows / 2; ++k) {
        const uint8_t* y0 = y + 2 * k * cols;
        const uint8_t* y1 = y0 + cols;
        uint8_t* o = out + k * half * 3;
        for (int j = 0; j < half; ++j) {
            const ChromaTerms t = terms_of(cr[k * half + j], cb[k * half + j]);
            const BlockSums sum = block_sums(y0 + 2 * j, y1 + 2 * j, t);
            o[3 * j + 0] = static_cast<uint8_t>(red_pixel_table[sum.red >> 2] >> 16);
            o[3 * j + 1] = static_cast<uint8_t>(green_pixel_table[sum.green >> 2] >> 8);
            o[3 * j + 2] = static_cast<uint8_t>(blue_pixel_table[sum.blue >> 2]);
        }
    }
}

void convert_rgb_quarter(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                         int rows, int cols) {
    const int half = cols / 2;
    const int quarter = cols / 4;
    for (int k = 0; k < rows / 4; ++k) {
        uint8_t* o = out + k * quarter * 3;
        for (int j = 0; j < quarter; ++j) {
            int32_t red = 0;
            int32_t green = 0;
            int32_t blue = 0;
            for (int by = 0; by < 2; ++by) {
                for (int bx = 0; bx < 2; ++bx) {
                    const int cy = 2 * k + by;  // chroma row of this 2x2 block
                    const int cx = 2 * j + bx;
                    const ChromaTerms t = terms_of(cr[cy * half + cx], cb[cy * half + cx]);
                    const uint8_t* y0 = y + 2 * cy * cols + 2 * cx;
                    const BlockSums sum = block_sums(y0, y0 + cols, t);
                    red += red_pixel_table[sum.red >> 4] >> 16;
                    green += green_pixel_table[sum.green >> 4] >> 8;
                    blue += blue_pixel_table[sum.blue >> 4] & 0xFF;
                }
            }
            o[3 * j + 0] = static_cast<uint8_t>(std::min(red, 255));
            o[3 * j + 1] = static_cast<uint8_t>(std::min(green, 255));
            o[3 * j + 2] = static_cast<uint8_t>(std::min(blue, 255));
        }
    }
}

void convert_yuyv(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out, int rows,
                  int cols) {
    const int half = cols / 2;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* yr = y + r * cols;
        const uint8_t* crr = cr + (r / 2) * half;
        const uint8_t* cbr = cb + (r / 2) * half;
        uint8_t* o = out + r * cols * 2;
        for (int j = 0; j < half; ++j) {
            o[4 * j + 0] = yr[2 * j];
            o[4 * j + 1] = cbr[j];
            o[4 * j + 2] = yr[2 * j + 1];
            o[4 * j + 3] = crr[j];
        }
    }
}

void convert_yuyv_half(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                       int rows, int cols) {
    convert_yuyv(y, cr, cb, out, rows / 2, cols / 2);
}

void convert_yuyv_wide(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                       int rows, int cols) {
    const int half = cols / 2;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* yr = y + r * cols;
        const uint8_t* crr = cr + (r / 2) * half;
        const uint8_t* cbr = cb + (r / 2) * half;
        uint8_t* o = out + r * cols * 4;
        for (int j = 0; j < half; ++j) {
            const int a = yr[2 * j];
            const int b = yr[2 * j + 1];
            const int e = 3 * b <= a ? 0 : std::min(255, (3 * b - a) / 2);
            uint8_t* p = o + 8 * j;
            p[0] = static_cast<uint8_t>(a);
            p[1] = cbr[j];
            p[2] = static_cast<uint8_t>((a + b) / 2);
            p[3] = crr[j];
            p[4] = static_cast<uint8_t>(b);
            p[5] = cbr[j];
            p[6] = static_cast<uint8_t>(e);
            p[7] = crr[j];
        }
    }
}

void convert_picture(DecoderStream* s) {
    PictureBuffer* p = s->display_picture;
    if (p == nullptr || s->bits_per_pixel < 24) {
        return;
    }
    const int rows = 16 * p->mb_height;
    const int cols = 16 * p->mb_width;
    const bool default_output =
        (s->output_mode == 21 || s->output_mode == 23) && s->conversion_variant == 0;
    if (default_output && defer_default_conversion(s, p)) {
        return;  // converted when handed out
    }
    const int mode = s->output_mode;
    if (mode == 7 || mode == 19 || mode == 20 || mode == 21 || mode == 23) {
        // A converter may write only part of the display image: the rest
        // must be what it held.
        write_display_image(s, p);
    }
    switch (s->output_mode) {
        case 7:
            convert_yuyv(p->luminance, p->cr, p->cb, p->display, rows, cols);
            break;
        case 19:
            convert_yuyv_half(p->luminance, p->cr, p->cb, p->display, rows, cols);
            break;
        case 20:
            convert_yuyv_wide(p->luminance, p->cr, p->cb, p->display, rows, cols);
            break;
        case 21:
        case 23:
            if (s->conversion_variant == 0) {
                convert_rgb_full(p->luminance, p->cr, p->cb, p->display, rows, cols);
            } else if (s->conversion_variant == 1) {
                convert_rgb_half(p->luminance, p->cr, p->cb, p->display, rows, cols);
            } else {
                convert_rgb_quarter(p->luminance, p->cr, p->cb, p->display, rows, cols);
            }
            break;
        default:
            break;
    }
}

}  // namespace tarnvid

namespace tarnvid {
namespace {

constexpr int kChunk = 128;  // pixels converted per pass (even)

// Chrominance terms of one chunk of a row pair, one per chrominance sample
// (each serves two neighbouring pixels); padded for whole-vector reads.
struct ChunkTerms {
    int16_t blue[kChunk / 2 + 8];
    int16_t green[kChunk / 2 + 8];
    int16_t red[kChunk / 2 + 8];
};

// The arithmetic part: gamma-corrected luminance plus each term, clamped to
// 0..255 (exactly what the pixel tables hold), stored blue, green, red.
void put_bgr_scalar(const uint8_t* luma, const ChunkTerms& t, int from, int n, uint8_t* out) {
    for (int x = from; x < n; ++x) {
        const int l = luma[x];
        out[3 * x + 0] = static_cast<uint8_t>(std::clamp(l + t.blue[x / 2], 0, 255));
        out[3 * x + 1] = static_cast<uint8_t>(std::clamp(l + t.green[x / 2], 0, 255));
        out[3 * x + 2] = static_cast<uint8_t>(std::clamp(l + t.red[x / 2], 0, 255));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles that interleave three planes of 16 bytes into 48 bytes of
// blue, green, red: output byte i of part p takes plane (16p + i) % 3, pixel
// (16p + i) / 3, so each plane gets a mask per part (0x80 = zero byte).
struct InterleaveMasks {
    alignas(16) int8_t m[3][3][16];  // [part][plane][byte]
};

constexpr InterleaveMasks make_interleave_masks() {
    InterleaveMasks masks{};
    for (int part = 0; part < 3; ++part) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * part + i;
                masks.m[part][plane][i] =
                    static_cast<int8_t>(at % 3 == plane ? at / 3 : static_cast<int8_t>(-128));
            }
        }
    }
    return masks;
}

constexpr InterleaveMasks kInterleave = make_interleave_masks();

// 16 pixels of one channel: luminance plus the term of each pixel pair,
// saturated to bytes.
__attribute__((target("ssse3"))) inline __m128i saturated_sum(__m128i luma_lo, __m128i luma_hi,
                                                              const int16_t* term) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(term));
    const __m128i lo = _mm_add_epi16(luma_lo, _mm_unpacklo_epi16(t, t));
    const __m128i hi = _mm_add_epi16(luma_hi, _mm_unpackhi_epi16(t, t));
    return _mm_packus_epi16(lo, hi);
}

__attribute__((target("ssse3"))) void put_bgr_ssse3(const uint8_t* luma, const ChunkTerms& t, int x,
                                                    int n, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        const __m128i lo = _mm_unpacklo_epi8(l, zero);
        const __m128i hi = _mm_unpackhi_epi8(l, zero);
        const __m128i planes[3] = {saturated_sum(lo, hi, t.blue + x / 2),
                                   saturated_sum(lo, hi, t.green + x / 2),
                                   saturated_sum(lo, hi, t.red + x / 2)};
        for (int part = 0; part < 3; ++part) {
            __m128i v = _mm_setzero_si128();
            for (int plane = 0; plane < 3; ++plane) {
                const __m128i mask =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[part][plane]));
                v = _mm_or_si128(v, _mm_shuffle_epi8(planes[plane], mask));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * part), v);
        }
    }
    put_bgr_scalar(luma, t, x, n, out);
}

bool have_ssse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have && widest_path >= ColourPath::ssse3;
}
#endif

bool have_avx2();

// As saturated_sum, 32 pixels: each 128-bit lane holds 16 consecutive
// pixels, which is what the in-lane unpacks give.
__attribute__((target("avx2"))) inline __m256i saturated_sum_avx2(__m256i luma_lo, __m256i luma_hi,
                                                                  const int16_t* term) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(term));
    const __m256i lo = _mm256_add_epi16(luma_lo, _mm256_unpacklo_epi16(t, t));
    const __m256i hi = _mm256_add_epi16(luma_hi, _mm256_unpackhi_epi16(t, t));
    return _mm256_packus_epi16(lo, hi);
}

// The interleave by byte blends: each plane is first shuffled so that byte j
// holds the pixel that part k of the output takes from it at byte j, for the
// one part k whose byte j is of that plane's channel ((k + j) % 3, since 16
// is 1 modulo 3); each part then picks, byte by byte, from the three.
struct BlendInterleave {
    alignas(16) int8_t order[3][16];    // [plane][byte]
    alignas(16) int8_t pick[3][2][16];  // [part][green, red][byte]: top bit set to take it
};

constexpr BlendInterleave make_blend_interleave() {
    BlendInterleave t{};
    for (int j = 0; j < 16; ++j) {
        for (int plane = 0; plane < 3; ++plane) {
            const int part = ((plane - j) % 3 + 3) % 3;
            t.order[plane][j] = static_cast<int8_t>((16 * part + j) / 3);
        }
        for (int part = 0; part < 3; ++part) {
            const int plane = (part + j) % 3;
            t.pick[part][0][j] = static_cast<int8_t>(plane == 1 ? -128 : 0);
            t.pick[part][1][j] = static_cast<int8_t>(plane == 2 ? -128 : 0);
        }
    }
    return t;
}

constexpr BlendInterleave kBlendInterleave = make_blend_interleave();

__attribute__((target("avx2"))) inline __m256i both_lanes(const int8_t* table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// Both lanes interleave their 16 pixels into 48 bytes; the six halves are
// then stored in order.
__attribute__((target("avx2"))) inline void store_bgr_avx2(const __m256i (&planes)[3],
                                                           uint8_t* out) {
    const __m256i blue = _mm256_shuffle_epi8(planes[0], both_lanes(kBlendInterleave.order[0]));
    const __m256i green = _mm256_shuffle_epi8(planes[1], both_lanes(kBlendInterleave.order[1]));
    const __m256i red = _mm256_shuffle_epi8(planes[2], both_lanes(kBlendInterleave.order[2]));
    __m256i parts[3];
    for (int part = 0; part < 3; ++part) {
        const __m256i bg =
            _mm256_blendv_epi8(blue, green, both_lanes(kBlendInterleave.pick[part][0]));
        parts[part] = _mm256_blendv_epi8(bg, red, both_lanes(kBlendInterleave.pick[part][1]));
    }
    // parts[p] holds bytes 16p.. of the first 16 pixels (low lane) and
    // of the next 16 (high lane).
    auto* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(parts[0], parts[1], 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(parts[2], parts[0], 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(parts[1], parts[2], 0x31));
}

__attribute__((target("avx2"))) int put_bgr_avx2(const uint8_t* luma, const ChunkTerms& t, int n,
                                                 uint8_t* out) {
    int x = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (; x + 32 <= n; x += 32) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
        const __m256i lo = _mm256_unpacklo_epi8(l, zero);
        const __m256i hi = _mm256_unpackhi_epi8(l, zero);
        const __m256i planes[3] = {saturated_sum_avx2(lo, hi, t.blue + x / 2),
                                   saturated_sum_avx2(lo, hi, t.green + x / 2),
                                   saturated_sum_avx2(lo, hi, t.red + x / 2)};
        store_bgr_avx2(planes, out + 3 * x);
    }
    return x;
}

void put_bgr_chunk(const uint8_t* luma, const ChunkTerms& t, int n, uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    if (have_ssse3()) {
        const int x = have_avx2() ? put_bgr_avx2(luma, t, n, out) : 0;
        put_bgr_ssse3(luma, t, x, n, out);
        return;
    }
#endif
    put_bgr_scalar(luma, t, 0, n, out);
}

// Table lookups gain nothing from the vectoriser (it emulates gathers).
#if defined(__GNUC__) && !defined(__clang__)
#define TARNVID_SCALAR_LOOKUPS __attribute__((optimize("no-tree-vectorize")))
#else
#define TARNVID_SCALAR_LOOKUPS
#endif

#if defined(__x86_64__) || defined(__i386__)
// Gamma without a 256-entry lookup. gamma(v) - v is small and changes by
// single steps, rarely, and in each 16-sample slice (v >> 4) only in one
// direction: so it is the slice's value at its end, less (rising) or plus
// (falling) the number of its steps still ahead of v & 15, at most two of
// them. The first slice, which climbs fastest, is corrected by a byte
// shuffle of its own. Sixteen-entry tables, one byte shuffle each.
struct GammaSteps {
    alignas(16) int8_t last[16];       // gamma(v) - v at the slice's end
    alignas(16) int8_t first[16];      // low nibble where a step lands (0: none)
    alignas(16) int8_t second[16];     // likewise, the slice's second step
    alignas(16) int8_t direction[16];  // 1 rising, -1 falling, 0 flat
    alignas(16) int8_t low[16];        // gamma(v) - v for v < 16
    bool exact = false;
};
GammaSteps gamma_steps;

int gamma_from_steps(int v) {
    const int hi = v >> 4;
    const int lo = v & 15;
    const int below = -static_cast<int>(lo < gamma_steps.first[hi]) -
                      static_cast<int>(lo < gamma_steps.second[hi]);
    const int fix = v < 16 ? gamma_steps.low[v] : 0;
    return (v + gamma_steps.last[hi] + gamma_steps.direction[hi] * below + fix) & 0xFF;
}

// Fills gamma_steps from gamma_bytes; exact only when they give the table
// for every sample.
void build_gamma_steps() {
    GammaSteps& g = gamma_steps;
    g.exact = false;
    for (int lo = 0; lo < 16; ++lo) {
        g.low[lo] = static_cast<int8_t>(gamma_bytes[lo] - lo);
    }
    g.last[0] = g.first[0] = g.second[0] = g.direction[0] = 0;
    for (int k = 1; k < 16; ++k) {
        const auto d = [k](int lo) { return gamma_bytes[16 * k + lo] - (16 * k + lo); };
        int steps[2] = {0, 0};
        int count = 0;
        int direction = 0;
        for (int lo = 1; lo < 16; ++lo) {
            const int delta = d(lo) - d(lo - 1);
            const int dir = delta > 0 ? 1 : -1;
            for (int n = 0; n < std::abs(delta); ++n) {
                if (count == 2 || (direction != 0 && direction != dir)) {
                    return;
                }
                direction = dir;
                steps[count++] = lo;
            }
        }
        g.last[k] = static_cast<int8_t>(d(15));
        g.first[k] = static_cast<int8_t>(steps[0]);
        g.second[k] = static_cast<int8_t>(steps[1]);
        g.direction[k] = static_cast<int8_t>(direction);
    }
    for (int v = 0; v < 256; ++v) {
        if (gamma_from_steps(v) != gamma_bytes[v]) {
            return;
        }
    }
    g.exact = true;
}

// gamma_steps in registers, both lanes alike.
struct GammaRegs {
    __m256i last;
    __m256i first;
    __m256i second;
    __m256i direction;
    __m256i low;
};

__attribute__((target("avx2"))) inline GammaRegs gamma_regs() {
    return {both_lanes(gamma_steps.last), both_lanes(gamma_steps.first),
            both_lanes(gamma_steps.second), both_lanes(gamma_steps.direction),
            both_lanes(gamma_steps.low)};
}

// 32 samples, as gamma_from_steps. Adding 0x70 with saturation keeps the
// low nibble of samples below 16 and sets the top bit (a zero from the
// shuffle) for all others.
__attribute__((target("avx2"))) inline __m256i gamma32(__m256i v, const GammaRegs& g) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i below = _mm256_add_epi8(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(g.first, hi), lo),
                                          _mm256_cmpgt_epi8(_mm256_shuffle_epi8(g.second, hi), lo));
    const __m256i d =
        _mm256_add_epi8(_mm256_shuffle_epi8(g.last, hi),
                        _mm256_sign_epi8(below, _mm256_shuffle_epi8(g.direction, hi)));
    const __m256i fix = _mm256_shuffle_epi8(g.low, _mm256_adds_epu8(v, _mm256_set1_epi8(0x70)));
    return _mm256_add_epi8(_mm256_add_epi8(v, d), fix);
}

__attribute__((target("avx2"))) int gamma_avx2(const uint8_t* y, int n, uint8_t* out) {
    const GammaRegs g = gamma_regs();
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), gamma32(v, g));
    }
    return x;
}

bool have_avx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have && widest_path >= ColourPath::avx2;
}
#endif

// Eight lookups gathered into one register and stored at once: byte stores
// one by one stall on the loads that follow them.
TARNVID_SCALAR_LOOKUPS void gamma_chunk(const uint8_t* y, int n, uint8_t* out) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (have_avx2() && gamma_steps.exact) {
        x = gamma_avx2(y, n, out);
    }
#endif
    for (; x + 8 <= n; x += 8) {
        uint64_t in;
        std::memcpy(&in, y + x, 8);
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) {
            v |= static_cast<uint64_t>(gamma_bytes[(in >> (8 * k)) & 0xFF]) << (8 * k);
        }
        std::memcpy(out + x, &v, 8);
    }
    for (; x < n; ++x) {
        out[x] = gamma_bytes[y[x]];
    }
}

void chunk_terms_scalar(const uint8_t* cr, const uint8_t* cb, int j, int samples,
                        ChunkTerms& terms) {
    for (; j < samples; ++j) {
        const CrTerms r = cr_terms[cr[j]];
        const CbTerms b = cb_terms[cb[j]];
        terms.blue[j] = b.blue;
        terms.green[j] = static_cast<int16_t>(r.green + b.green);
        terms.red[j] = r.red;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// |term| of a centred sample magnitude a: whole * a + (a * fraction) >> 16.
__attribute__((target("ssse3"))) inline __m128i term_magnitude(__m128i a, const TermMultiplier& m) {
    const __m128i part = _mm_mulhi_epu16(a, _mm_set1_epi16(static_cast<int16_t>(m.fraction)));
    return m.whole != 0 ? _mm_add_epi16(a, part) : part;
}

// The signed term: the magnitude takes the sample's sign, flipped for a
// negative factor.
__attribute__((target("ssse3"))) inline __m128i signed_term(__m128i centred, __m128i a,
                                                            const TermMultiplier& m) {
    const __m128i t = _mm_sign_epi16(term_magnitude(a, m), centred);
    return m.negative ? _mm_sub_epi16(_mm_setzero_si128(), t) : t;
}

// The same terms as the tables, computed eight samples at a time.
__attribute__((target("ssse3"))) void chunk_terms_ssse3(const uint8_t* cr, const uint8_t* cb,
                                                        int samples, ChunkTerms& terms) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    int j = 0;
    for (; j + 8 <= samples; j += 8) {
        const __m128i r = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + j)), zero),
            centre);
        const __m128i b = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + j)), zero),
            centre);
        const __m128i ra = _mm_abs_epi16(r);
        const __m128i ba = _mm_abs_epi16(b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(terms.red + j),
                         signed_term(r, ra, multipliers.cr_red));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(terms.blue + j),
                         signed_term(b, ba, multipliers.cb_blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(terms.green + j),
                         _mm_add_epi16(signed_term(r, ra, multipliers.cr_green),
                                       signed_term(b, ba, multipliers.cb_green)));
    }
    chunk_terms_scalar(cr, cb, j, samples, terms);
}
#endif

TARNVID_SCALAR_LOOKUPS void chunk_terms(const uint8_t* cr, const uint8_t* cb, int samples,
                                        ChunkTerms& terms) {
#if defined(__x86_64__) || defined(__i386__)
    if (multipliers.exact && have_ssse3()) {
        chunk_terms_ssse3(cr, cb, samples, terms);
        return;
    }
#endif
    int j = 0;
    for (; j + 4 <= samples; j += 4) {
        uint32_t crs;
        uint32_t cbs;
        std::memcpy(&crs, cr + j, 4);
        std::memcpy(&cbs, cb + j, 4);
        uint64_t blue = 0;
        uint64_t green = 0;
        uint64_t red = 0;
        for (int k = 0; k < 4; ++k) {
            const CrTerms r = cr_terms[(crs >> (8 * k)) & 0xFF];
            const CbTerms b = cb_terms[(cbs >> (8 * k)) & 0xFF];
            blue |= static_cast<uint64_t>(static_cast<uint16_t>(b.blue)) << (16 * k);
            green |= static_cast<uint64_t>(static_cast<uint16_t>(r.green + b.green)) << (16 * k);
            red |= static_cast<uint64_t>(static_cast<uint16_t>(r.red)) << (16 * k);
        }
        std::memcpy(terms.blue + j, &blue, 8);
        std::memcpy(terms.green + j, &green, 8);
        std::memcpy(terms.red + j, &red, 8);
    }
    chunk_terms_scalar(cr, cb, j, samples, terms);
}

// The rows and chrominance rows of the row pair starting at `row`; row1 and
// out1 are null for a last single row.
struct RowPair {
    const uint8_t* row0;
    const uint8_t* row1;
    const uint8_t* cr;
    const uint8_t* cb;
    uint8_t* out0;
    uint8_t* out1;
};

inline RowPair row_pair(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int y_stride,
                        int c_stride, int height, uint8_t* bgr, int bgr_stride, int row) {
    const bool pair = row + 1 < height;
    const uint8_t* row0 = y + static_cast<std::ptrdiff_t>(row) * y_stride;
    uint8_t* out0 = bgr + static_cast<std::ptrdiff_t>(row) * bgr_stride;
    return {row0,
            pair ? row0 + y_stride : nullptr,
            cr + static_cast<std::ptrdiff_t>(row / 2) * c_stride,
            cb + static_cast<std::ptrdiff_t>(row / 2) * c_stride,
            out0,
            pair ? out0 + bgr_stride : nullptr};
}

// Converts the chunks of a row pair from pixel `from` (even) on; row1 and
// out1 are null for a last single row.
void bgr_row_pair_chunks(const uint8_t* row0, const uint8_t* row1, const uint8_t* cr,
                         const uint8_t* cb, int from, int width, uint8_t* out0, uint8_t* out1) {
    if (from >= width) {
        return;  // (clearing the terms costs more than many a tail)
    }
    ChunkTerms terms{};
    uint8_t luma[kChunk];
    for (int x0 = from; x0 < width; x0 += kChunk) {
        const int n = std::min(kChunk, width - x0);
        chunk_terms(cr + x0 / 2, cb + x0 / 2, (n + 1) / 2, terms);
        gamma_chunk(row0 + x0, n, luma);
        put_bgr_chunk(luma, terms, n, out0 + 3 * x0);
        if (row1 != nullptr) {
            gamma_chunk(row1 + x0, n, luma);
            put_bgr_chunk(luma, terms, n, out1 + 3 * x0);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The whole conversion in registers, 32 pixels of a row pair at a time: the
// terms of 16 chrominance samples as bytes to add and to subtract with
// saturation (which clamps exactly as the pixel tables do), gamma, the sums
// and the interleave. Needs the multipliers' usual shape: red and blue
// factors between 1 and 2, both green factors between -1 and 0.
bool fused_terms_fit() {
    const TermMultipliers& m = multipliers;
    return m.exact && m.cr_red.whole == 1 && !m.cr_red.negative && m.cb_blue.whole == 1 &&
           !m.cb_blue.negative && m.cr_green.whole == 0 && m.cr_green.negative &&
           m.cb_green.whole == 0 && m.cb_green.negative;
}

bool fused_ready() {
    static const bool fits = gamma_steps.exact && fused_terms_fit();
    return fits && have_avx2();
}

// Per pixel pair, the part of each channel's term above zero ("up") and
// below it ("down"), as bytes for the 32 pixels.
struct PairTerms {
    __m256i blue_up, blue_down;
    __m256i green_up, green_down;
    __m256i red_up, red_down;
};

struct TermFractions {
    __m256i cr_red, cr_green, cb_green, cb_blue;
};

__attribute__((target("avx2"))) inline PairTerms pair_terms_avx2(const uint8_t* cr,
                                                                 const uint8_t* cb,
                                                                 const TermFractions& f) {
    const __m256i centre = _mm256_set1_epi16(128);
    const __m256i r = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), centre);
    const __m256i b = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), centre);
    const __m256i ra = _mm256_abs_epi16(r);
    const __m256i ba = _mm256_abs_epi16(b);
    const __m256i red =
        _mm256_sign_epi16(_mm256_add_epi16(ra, _mm256_mulhi_epu16(ra, f.cr_red)), r);
    const __m256i blue =
        _mm256_sign_epi16(_mm256_add_epi16(ba, _mm256_mulhi_epu16(ba, f.cb_blue)), b);
    // Both green factors are negative: this is minus the green term.
    const __m256i green_down16 =
        _mm256_add_epi16(_mm256_sign_epi16(_mm256_mulhi_epu16(ra, f.cr_green), r),
                         _mm256_sign_epi16(_mm256_mulhi_epu16(ba, f.cb_green), b));
    const __m256i zero = _mm256_setzero_si256();
    // Packs work per lane: each lane holds 8 samples, which the byte
    // unpacks of a lane then double into its 16 pixels.
    const __m256i rb_up = _mm256_packus_epi16(red, blue);
    const __m256i rb_down =
        _mm256_packus_epi16(_mm256_sub_epi16(zero, red), _mm256_sub_epi16(zero, blue));
    const __m256i green = _mm256_packus_epi16(_mm256_sub_epi16(zero, green_down16), green_down16);
    return {_mm256_unpackhi_epi8(rb_up, rb_up), _mm256_unpackhi_epi8(rb_down, rb_down),
            _mm256_unpacklo_epi8(green, green), _mm256_unpackhi_epi8(green, green),
            _mm256_unpacklo_epi8(rb_up, rb_up), _mm256_unpacklo_epi8(rb_down, rb_down)};
}

__attribute__((target("avx2"))) inline void bgr_row_avx2(const uint8_t* y, const PairTerms& t,
                                                         const GammaRegs& g, uint8_t* out) {
    const __m256i l = gamma32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), g);
    const __m256i planes[3] = {_mm256_subs_epu8(_mm256_adds_epu8(l, t.blue_up), t.blue_down),
                               _mm256_subs_epu8(_mm256_adds_epu8(l, t.green_up), t.green_down),
                               _mm256_subs_epu8(_mm256_adds_epu8(l, t.red_up), t.red_down)};
    store_bgr_avx2(planes, out);
}

__attribute__((target("avx2"))) inline __m256i fraction_avx2(const TermMultiplier& m) {
    return _mm256_set1_epi16(static_cast<int16_t>(m.fraction));
}

// Pixels x..x + 31 of a row pair (row1 null: one row).
__attribute__((target("avx2"))) inline void bgr_part_avx2(const uint8_t* row0, const uint8_t* row1,
                                                          const uint8_t* cr, const uint8_t* cb,
                                                          int x, const GammaRegs& g,
                                                          const TermFractions& f, uint8_t* out0,
                                                          uint8_t* out1) {
    const PairTerms t = pair_terms_avx2(cr + x / 2, cb + x / 2, f);
    bgr_row_avx2(row0 + x, t, g, out0 + 3 * x);
    if (row1 != nullptr) {
        bgr_row_avx2(row1 + x, t, g, out1 + 3 * x);
    }
}

// The whole picture, row pair by row pair (as tarnvid_yuv420_to_bgr). An
// even width's last part is the 32 pixels that end the row, overlapping the
// part before (rewritten with the same bytes); an odd width's tail takes
// the chunked path.
__attribute__((target("avx2"))) void bgr_picture_avx2(const uint8_t* y, const uint8_t* cb,
                                                      const uint8_t* cr, int y_stride, int c_stride,
                                                      int width, int height, uint8_t* bgr,
                                                      int bgr_stride) {
    const GammaRegs g = gamma_regs();
    const TermFractions f = {fraction_avx2(multipliers.cr_red), fraction_avx2(multipliers.cr_green),
                             fraction_avx2(multipliers.cb_green),
                             fraction_avx2(multipliers.cb_blue)};
    const bool overlap_last = width > 32 && width % 32 != 0 && width % 2 == 0;
    for (int row = 0; row < height; row += 2) {
        const RowPair p = row_pair(y, cb, cr, y_stride, c_stride, height, bgr, bgr_stride, row);
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            bgr_part_avx2(p.row0, p.row1, p.cr, p.cb, x, g, f, p.out0, p.out1);
        }
        if (overlap_last) {
            bgr_part_avx2(p.row0, p.row1, p.cr, p.cb, width - 32, g, f, p.out0, p.out1);
        } else if (x < width) {
            bgr_row_pair_chunks(p.row0, p.row1, p.cr, p.cb, x, width, p.out0, p.out1);
        }
    }
}
#endif

}  // namespace
}  // namespace tarnvid

void tarnvid_yuv420_to_bgr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int y_stride,
                           int c_stride, int width, int height, uint8_t* bgr, int bgr_stride) {
    using namespace tarnvid;
#if defined(__x86_64__) || defined(__i386__)
    if (fused_ready()) {
        bgr_picture_avx2(y, cb, cr, y_stride, c_stride, width, height, bgr, bgr_stride);
        return;
    }
#endif
    for (int row = 0; row < height; row += 2) {
        const RowPair p = row_pair(y, cb, cr, y_stride, c_stride, height, bgr, bgr_stride, row);
        bgr_row_pair_chunks(p.row0, p.row1, p.cr, p.cb, 0, width, p.out0, p.out1);
    }
}
