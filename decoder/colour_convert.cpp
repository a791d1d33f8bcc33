#include "decoder/colour_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarnvid {
namespace {

int32_t red_pixels[768];
int32_t green_pixels[768];
int32_t blue_pixels[768];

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

inline void put_bgr(uint8_t* out, uint8_t y, const ChromaTerms& t) {
    const int32_t l = gamma_table[y];
    out[0] = static_cast<uint8_t>(blue_pixel_table[l + t.blue]);
    out[1] = static_cast<uint8_t>(green_pixel_table[l + t.green] >> 8);
    out[2] = static_cast<uint8_t>(red_pixel_table[l + t.red] >> 16);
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

int build_colour_tables() {
    for (int i = 0; i < 256; ++i) {
        gamma_table[i] = static_cast<int32_t>(255.0 * std::pow(i / 255.0, 1.0 / 1.1));
        const double c = i - 128;
        cr_red_table[i] = static_cast<int32_t>(c * 1.4013377926421404);
        cr_green_table[i] = static_cast<int32_t>(c * -0.7136038186157518);
        cb_green_table[i] = static_cast<int32_t>(c * -0.34441087613293053);
        cb_blue_table[i] = static_cast<int32_t>(c * 1.7734138972809665);
    }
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

void tarnvid_yuv420_to_bgr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int y_stride,
                           int c_stride, int width, int height, uint8_t* bgr, int bgr_stride) {
    using namespace tarnvid;
    const int pairs = width / 2;
    for (int row = 0; row < height; row += 2) {
        const uint8_t* y0 = y + row * y_stride;
        const uint8_t* y1 = y0 + y_stride;
        const uint8_t* crr = cr + (row / 2) * c_stride;
        const uint8_t* cbr = cb + (row / 2) * c_stride;
        uint8_t* o0 = bgr + row * bgr_stride;
        uint8_t* o1 = o0 + bgr_stride;
        const bool second = row + 1 < height;
        for (int j = 0; j < pairs; ++j) {
            const ChromaTerms t = terms_of(crr[j], cbr[j]);
            put_bgr(o0 + 6 * j, y0[2 * j], t);
            put_bgr(o0 + 6 * j + 3, y0[2 * j + 1], t);
            if (second) {
                put_bgr(o1 + 6 * j, y1[2 * j], t);
                put_bgr(o1 + 6 * j + 3, y1[2 * j + 1], t);
            }
        }
        if (width & 1) {
            const ChromaTerms t = terms_of(crr[pairs], cbr[pairs]);
            put_bgr(o0 + 6 * pairs, y0[2 * pairs], t);
            if (second) {
                put_bgr(o1 + 6 * pairs, y1[2 * pairs], t);
            }
        }
    }
}
