// Frame output: the process-wide colour tables (gamma 1.1 on luminance, four
// chrominance terms, three clamping pixel tables) and the six converters
// from the picture planes to a display image.
#pragma once

#include <cstdint>

#include "decoder/decoder_stream.h"

namespace tarnvid {

// Indexed 0..255.
extern int32_t gamma_table[256];
extern int32_t cr_red_table[256];
extern int32_t cr_green_table[256];
extern int32_t cb_green_table[256];
extern int32_t cb_blue_table[256];
// Indexed -256..511: the clamped channel value shifted into its place in a
// 32-bit pixel (red 16, green 8, blue 0).
extern const int32_t* const red_pixel_table;
extern const int32_t* const green_pixel_table;
extern const int32_t* const blue_pixel_table;

inline constexpr uint32_t kRedMask = 0xff0000;
inline constexpr uint32_t kGreenMask = 0x00ff00;
inline constexpr uint32_t kBlueMask = 0x0000ff;

// Fills the tables; returns 1 (the tables are static and cannot be missing).
int build_colour_tables();

// The widest instruction set the RGB converter may use (where the machine
// has it), so that tests reach the narrower paths too.
enum class ColourPath { portable, ssse3, avx2 };
void limit_colour_path(ColourPath widest);

// Converts display_picture's planes into its display image by output_mode.
void convert_picture(DecoderStream* s);

// Each converter is given (luminance, cr, cb, display image, rows, cols) of
// the macroblock-aligned picture.
void convert_rgb_full(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                      int rows, int cols);
void convert_rgb_half(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                      int rows, int cols);
void convert_rgb_quarter(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                         int rows, int cols);
void convert_yuyv(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out, int rows,
                  int cols);
void convert_yuyv_half(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                       int rows, int cols);
void convert_yuyv_wide(const uint8_t* y, const uint8_t* cr, const uint8_t* cb, uint8_t* out,
                       int rows, int cols);

}  // namespace tarnvid

// The conversion of the default output (mode 23, variant 0, 24 bits) on any
// 4:2:0 planes: width x height pixels in blue, green, red order. Needs the
// tables, which mpeg_init builds.
void tarnvid_yuv420_to_bgr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int y_stride,
                           int c_stride, int width, int height, uint8_t* bgr, int bgr_stride);
