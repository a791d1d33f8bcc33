// Variable-length code tables of the macroblock and block layers, the
// zig-zag scan, the sample clamp table and the default intra matrix. All are
// constant process-wide data; each entry carries its code length so that a
// caller peeks a fixed window, looks it up once and skips exactly that much.
#pragma once

#include <array>
#include <cstdint>

namespace tarnvid {

struct VlcEntry {
    int32_t value;
    int32_t length;
};

// Indexed by the next 11 bits: macroblock_address_increment 1..33, 34 for
// macroblock_stuffing, 35 for macroblock_escape; value -1, length 0 where no
// code begins.
extern const std::array<VlcEntry, 2048> mb_address_increment_vlc;

// Indexed by the next 2 bits: the macroblock_quant flag of an I macroblock
// (01 -> 1, 1x -> 0), -1 for the invalid pattern 00.
extern const std::array<int32_t, 4> i_mb_type_vlc;

// DC size tables: {dct_dc_size, code length}. The short tables take the first
// 5 bits of a 16-bit window; a window starting 11111 goes to the long table,
// indexed by the first 9 bits minus 496 (luminance) or the first 10 bits
// minus 992 (chrominance). Sizes 9 to 11 use the longer codes of the later
// MPEG video standard.
extern const std::array<VlcEntry, 32> dc_size_luminance_vlc;
extern const std::array<VlcEntry, 16> dc_size_luminance_long_vlc;
extern const std::array<VlcEntry, 32> dc_size_chrominance_vlc;
extern const std::array<VlcEntry, 32> dc_size_chrominance_long_vlc;

// dct_coeff_next entries: run in bits 15..10, level in 9..4, code length
// minus 1 (sign bit not counted) in 3..0.
inline constexpr uint16_t kDctEndOfBlock = 0xFBE1;  // run 62, code 10
inline constexpr uint16_t kDctEscape = 0xF7D5;      // run 61, code 0000 01
inline constexpr uint16_t kDctInvalid = 0xFFFF;     // run 63
inline constexpr int kDctRunEndOfBlock = 62;
inline constexpr int kDctRunEscape = 61;

// Indexed by the first 8 bits of the window when they read 4 or more.
extern const std::array<uint16_t, 256> dct_coeff_vlc;
// For windows whose first 8 bits read v = 0..3: v = 0 indexed by bits 9..16,
// v = 1 by bits 9..12, v = 2 and 3 by bits 9..10.
extern const std::array<uint16_t, 256> dct_coeff_long_vlc0;
extern const std::array<uint16_t, 16> dct_coeff_long_vlc1;
extern const std::array<uint16_t, 4> dct_coeff_long_vlc2;
extern const std::array<uint16_t, 4> dct_coeff_long_vlc3;
extern const uint16_t* const dct_coeff_long_vlc[4];

// Two-level lookup of the coefficient code at the top of a 32-bit window.
inline uint16_t lookup_dct_coeff(uint32_t window) {
    const uint32_t v = window >> 24;
    if (v >= 4) {
        return dct_coeff_vlc[v];
    }
    if (v == 0) {
        return dct_coeff_long_vlc0[(window >> 16) & 0xFF];
    }
    if (v == 1) {
        return dct_coeff_long_vlc1[(window >> 20) & 0xF];
    }
    return dct_coeff_long_vlc[v][(window >> 22) & 0x3];
}

// Position (row * 8 + column) of the i-th coefficient in transmission order.
extern const std::array<int32_t, 64> zigzag_scan;

// Default intra quantiser matrix, row-major.
extern const std::array<uint8_t, 64> default_intra_quantizer_matrix;

// sample_clamp[v] for v in -4096..8191: 0 up to 0, v for 1..254, 255 above.
inline constexpr int kSampleClampLow = -4096;
inline constexpr int kSampleClampHigh = 8191;
extern const std::array<uint8_t, 12288> sample_clamp_table;
inline const uint8_t* const sample_clamp = sample_clamp_table.data() + 4096;

}  // namespace tarnvid
