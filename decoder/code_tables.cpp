/*
 * Builds the decoder's variable-length code tables at compile time from short code lists, along
 * with the scan order, the default intra matrix and a clamp table. The code tables are indexed by
 * upcoming stream bits, and a code shorter than the index is repeated at each index that begins
 * with it, so one load gives both value and length. Longer codes go to second-level tables,
 * indexed by the bits after a fixed prefix. The tables are constant-initialised, so they are ready
 * when block.cpp derives its own tables from them at start-up; run-time initialisation would make
 * that depend on the order between files.
 */
#include "decoder/code_tables.h"

#include <cstddef>

namespace tarnvid {
namespace {

// One code of a table: its bits (most significant first), length and value.
struct Code {
    // Right-aligned, so leading zeros show only through the length: 0b11 and 0b011 are both 3 but
    // differ as codes.
    uint16_t bits;
    uint8_t length;
    // Zeros before the coefficient, or the marker 61 (escape) or 62 (end of block); the DC lists
    // keep the size here.
    uint8_t run;
    uint8_t level;
};

// dct_coeff_next run/level codes, without the sign bit that follows each.
constexpr Code kDctCodes[] = {
    {0b11, 2, 0, 1},
    {0b011, 3, 1, 1},
    {0b0100, 4, 0, 2},
    {0b0101, 4, 2, 1},
    {0b00101, 5, 0, 3},
    {0b00111, 5, 3, 1},
    {0b00110, 5, 4, 1},
    {0b000110, 6, 1, 2},
    {0b000111, 6, 5, 1},
    {0b000101, 6, 6, 1},
    {0b000100, 6, 7, 1},
    {0b0000110, 7, 0, 4},
    {0b0000100, 7, 2, 2},
    {0b0000111, 7, 8, 1},
    {0b0000101, 7, 9, 1},
    {0b00100110, 8, 0, 5},
    {0b00100001, 8, 0, 6},
    {0b00100101, 8, 1, 3},
    {0b00100100, 8, 3, 2},
    {0b00100111, 8, 10, 1},
    {0b00100011, 8, 11, 1},
    {0b00100010, 8, 12, 1},
    {0b00100000, 8, 13, 1},
    {0b0000001010, 10, 0, 7},
    {0b0000001100, 10, 1, 4},
    {0b0000001011, 10, 2, 3},
    {0b0000001111, 10, 4, 2},
    {0b0000001001, 10, 5, 2},
    {0b0000001110, 10, 14, 1},
    {0b0000001101, 10, 15, 1},
    {0b0000001000, 10, 16, 1},
    {0b000000011101, 12, 0, 8},
    {0b000000011000, 12, 0, 9},
    {0b000000010011, 12, 0, 10},
    {0b000000010000, 12, 0, 11},
    {0b000000011011, 12, 1, 5},
    {0b000000010100, 12, 2, 4},
    {0b000000011100, 12, 3, 3},
    {0b000000010010, 12, 4, 3},
    {0b000000011110, 12, 6, 2},
    {0b000000010101, 12, 7, 2},
    {0b000000010001, 12, 8, 2},
    {0b000000011111, 12, 17, 1},
    {0b000000011010, 12, 18, 1},
    {0b000000011001, 12, 19, 1},
    {0b000000010111, 12, 20, 1},
    {0b000000010110, 12, 21, 1},
    {0b0000000011010, 13, 0, 12},
    {0b0000000011001, 13, 0, 13},
    {0b0000000011000, 13, 0, 14},
    {0b0000000010111, 13, 0, 15},
    {0b0000000010110, 13, 1, 6},
    {0b0000000010101, 13, 1, 7},
    {0b0000000010100, 13, 2, 5},
    {0b0000000010011, 13, 3, 4},
    {0b0000000010010, 13, 5, 3},
    {0b0000000010001, 13, 9, 2},
    {0b0000000010000, 13, 10, 2},
    {0b0000000011111, 13, 22, 1},
    {0b0000000011110, 13, 23, 1},
    {0b0000000011101, 13, 24, 1},
    {0b0000000011100, 13, 25, 1},
    {0b0000000011011, 13, 26, 1},
    {0b00000000011111, 14, 0, 16},
    {0b00000000011110, 14, 0, 17},
    {0b00000000011101, 14, 0, 18},
    {0b00000000011100, 14, 0, 19},
    {0b00000000011011, 14, 0, 20},
    {0b00000000011010, 14, 0, 21},
    {0b00000000011001, 14, 0, 22},
    {0b00000000011000, 14, 0, 23},
    {0b00000000010111, 14, 0, 24},
    {0b00000000010110, 14, 0, 25},
    {0b00000000010101, 14, 0, 26},
    {0b00000000010100, 14, 0, 27},
    {0b00000000010011, 14, 0, 28},
    {0b00000000010010, 14, 0, 29},
    {0b00000000010001, 14, 0, 30},
    {0b00000000010000, 14, 0, 31},
    {0b000000000011000, 15, 0, 32},
    {0b000000000010111, 15, 0, 33},
    {0b000000000010110, 15, 0, 34},
    {0b000000000010101, 15, 0, 35},
    {0b000000000010100, 15, 0, 36},
    {0b000000000010011, 15, 0, 37},
    {0b000000000010010, 15, 0, 38},
    {0b000000000010001, 15, 0, 39},
    {0b000000000010000, 15, 0, 40},
    {0b000000000011111, 15, 1, 8},
    {0b000000000011110, 15, 1, 9},
    {0b000000000011101, 15, 1, 10},
    {0b000000000011100, 15, 1, 11},
    {0b000000000011011, 15, 1, 12},
    {0b000000000011010, 15, 1, 13},
    {0b000000000011001, 15, 1, 14},
    {0b0000000000010011, 16, 1, 15},
    {0b0000000000010010, 16, 1, 16},
    {0b0000000000010001, 16, 1, 17},
    {0b0000000000010000, 16, 1, 18},
    {0b0000000000010100, 16, 6, 3},
    {0b0000000000011010, 16, 11, 2},
    {0b0000000000011001, 16, 12, 2},
    {0b0000000000011000, 16, 13, 2},
    {0b0000000000010111, 16, 14, 2},
    {0b0000000000010110, 16, 15, 2},
    {0b0000000000010101, 16, 16, 2},
    {0b0000000000011111, 16, 27, 1},
    {0b0000000000011110, 16, 28, 1},
    {0b0000000000011101, 16, 29, 1},
    {0b0000000000011100, 16, 30, 1},
    {0b0000000000011011, 16, 31, 1},
    {0b10, 2, 62, 62},      // end of block
    {0b000001, 6, 61, 61},  // escape
};

// Packs run in bits 10..15, level in bits 4..9 and length - 1 in bits 0..3, which lets length 16
// fit in four bits. Code 011 (run 1, level 1, length 3) gives 1024 + 16 + 2 = 0x412. The length
// leaves out the sign bit, so readers consume one bit more for a coefficient.
constexpr uint16_t dct_entry(const Code& c) {
    return static_cast<uint16_t>((c.run << 10) | (c.level << 4) | (c.length - 1));
}

// Spreads every code that lives in a table over all indices that begin with
// it. The table covers window bits [skip, skip + index_bits) of codes whose
// first `skip` bits equal `prefix`.
template <size_t N>
constexpr std::array<uint16_t, N> build_dct_table(int skip, uint32_t prefix, int index_bits,
                                                  int min_length, int max_length) {
    std::array<uint16_t, N> table{};
    for (auto& e : table) {
        // A zero entry would read as a valid one-bit code with run 0 and level 0, so gaps need an
        // explicit marker.
        e = kDctInvalid;
    }
    for (const Code& c : kDctCodes) {
        if (c.length < min_length || c.length > max_length) {
            continue;
        }
        // The shift needs length >= skip, which min_length has to ensure when skip is not 0.
        if (skip > 0 && (static_cast<uint32_t>(c.bits) >> (c.length - skip)) != prefix) {
            continue;
        }
        const int tail = c.length - skip;  // code bits inside the index
        const uint32_t code_tail = c.bits & ((1u << tail) - 1);
        // Must not be negative, so max_length may not exceed skip + index_bits. With skip 0 and 8
        // index bits, code 011 has spread 5 and fills indices 96..127.
        const int spread = index_bits - tail;
        for (uint32_t k = 0; k < (1u << spread); ++k) {
            table[(code_tail << spread) | k] = dct_entry(c);
        }
    }
    return table;
}

// Size tables for the DC codes. With skip 0 it takes the codes that fit the index; otherwise those
// longer than `skip` that begin with five ones, so 5 is the only nonzero skip that suits the 0x1F
// test. Luminance code 1111110 (size 8) with skip 5 and 4 index bits has tail 10 and spread 2, and
// fills indices 8..11.
template <size_t N>
constexpr std::array<VlcEntry, N> build_size_table(const Code* codes, int count, int skip,
                                                   int index_bits) {
    std::array<VlcEntry, N> table{};
    for (auto& e : table) {
        // Length 0 marks an index with no code; in the 5-bit tables that is index 31, where
        // dc_size turns to the long table.
        e = {-1, 0};
    }
    for (int i = 0; i < count; ++i) {
        const Code& c = codes[i];
        if (skip > 0 && c.length <= skip) {
            continue;
        }
        if (skip == 0 && c.length > index_bits) {
            continue;
        }
        if (skip > 0 && (static_cast<uint32_t>(c.bits) >> (c.length - skip)) != 0x1F) {
            continue;
        }
        const int tail = c.length - skip;
        const uint32_t code_tail = c.bits & ((1u << tail) - 1);
        const int spread = index_bits - tail;
        for (uint32_t k = 0; k < (1u << spread); ++k) {
            // The full length, skipped bits included, because the reader consumes the code from
            // its first bit.
            table[(code_tail << spread) | k] = {c.run, c.length};
        }
    }
    return table;
}

// dct_dc_size codes; `run` holds the size.
constexpr Code kLuminanceDcCodes[] = {
    {0b100, 3, 0, 0},     {0b00, 2, 1, 0},       {0b01, 2, 2, 0},         {0b101, 3, 3, 0},
    {0b110, 3, 4, 0},     {0b1110, 4, 5, 0},     {0b11110, 5, 6, 0},      {0b111110, 6, 7, 0},
    {0b1111110, 7, 8, 0}, {0b11111110, 8, 9, 0}, {0b111111110, 9, 10, 0}, {0b111111111, 9, 11, 0},
};
constexpr Code kChrominanceDcCodes[] = {
    {0b00, 2, 0, 0},        {0b01, 2, 1, 0},           {0b10, 2, 2, 0},
    {0b110, 3, 3, 0},       {0b1110, 4, 4, 0},         {0b11110, 5, 5, 0},
    {0b111110, 6, 6, 0},    {0b1111110, 7, 7, 0},      {0b11111110, 8, 8, 0},
    {0b111111110, 9, 9, 0}, {0b1111111110, 10, 10, 0}, {0b1111111111, 10, 11, 0},
};

// Indexed by 11 bits, the longest code. Indices below 24 are invalid except for the two set here:
// 35 stands for the macroblock escape and 34 for stuffing, both outside the real increments 1..33.
constexpr std::array<VlcEntry, 2048> build_address_increment_table() {
    std::array<VlcEntry, 2048> t{};
    for (int i = 0; i < 24; ++i) {
        t[i] = {-1, 0};
    }
    t[8] = {35, 11};
    t[15] = {34, 11};
    struct Range {
        int first, last, per_value, length;
    };
    // Values fall from 33 to 1 as the index rises, and per_value is 2^(11 - length). Index 40 lies
    // in the second range, which starts at value 21; two steps of 2 further on it gives 19 with
    // length 10.
    constexpr Range ranges[] = {{24, 35, 1, 11},     {36, 47, 2, 10},      {48, 95, 8, 8},
                                {96, 127, 16, 7},    {128, 255, 64, 5},    {256, 511, 128, 4},
                                {512, 1023, 256, 3}, {1024, 2047, 1024, 1}};
    int value = 33;
    for (const Range& r : ranges) {
        for (int i = r.first; i <= r.last; i += r.per_value) {
            for (int k = 0; k < r.per_value; ++k) {
                t[i + k] = {value, r.length};
            }
            --value;
        }
    }
    return t;
}

constexpr std::array<uint8_t, 12288> build_sample_clamp() {
    std::array<uint8_t, 12288> t{};
    for (int v = kSampleClampLow; v <= kSampleClampHigh; ++v) {
        // The offset 4096 makes negative samples valid indices: -5 is read at 4091 and gives 0,
        // 300 at 4396 and gives 255. The clamp bounds must stay within -4096..8191 to fit the
        // array.
        t[v + 4096] = static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
    }
    return t;
}

}  // namespace

constexpr std::array<VlcEntry, 2048> mb_address_increment_vlc = build_address_increment_table();
// Indexed by two bits: 00 is invalid, 01 is intra with a new quantiser scale, and 1x is plain
// intra. No length is stored; it is 1 + value for the valid entries.
constexpr std::array<int32_t, 4> i_mb_type_vlc = {-1, 1, 0, 0};

constexpr std::array<VlcEntry, 32> dc_size_luminance_vlc =
    build_size_table<32>(kLuminanceDcCodes, 12, 0, 5);
// Four index bits reach the longest luminance code, 9 bits; chrominance codes run to 10 and need
// five.
constexpr std::array<VlcEntry, 16> dc_size_luminance_long_vlc =
    build_size_table<16>(kLuminanceDcCodes, 12, 5, 4);
constexpr std::array<VlcEntry, 32> dc_size_chrominance_vlc =
    build_size_table<32>(kChrominanceDcCodes, 12, 0, 5);
constexpr std::array<VlcEntry, 32> dc_size_chrominance_long_vlc =
    build_size_table<32>(kChrominanceDcCodes, 12, 5, 5);

constexpr std::array<uint16_t, 256> dct_coeff_vlc = [] {
    auto t = build_dct_table<256>(0, 0, 8, 1, 8);
    for (int i = 0; i < 4; ++i) {
        // First bytes 0..3 begin only codes of 10 bits or more, which the long tables hold.
        t[i] = kDctInvalid;
    }
    return t;
}();
// Codes of 13 to 16 bits after eight zeros. Indices 0..15 match no code and stay invalid.
constexpr std::array<uint16_t, 256> dct_coeff_long_vlc0 = build_dct_table<256>(8, 0, 8, 13, 16);
constexpr std::array<uint16_t, 16> dct_coeff_long_vlc1 = build_dct_table<16>(8, 1, 4, 12, 12);
constexpr std::array<uint16_t, 4> dct_coeff_long_vlc2 = build_dct_table<4>(8, 2, 2, 10, 10);
constexpr std::array<uint16_t, 4> dct_coeff_long_vlc3 = build_dct_table<4>(8, 3, 2, 10, 10);
// Selected by the first byte, 0..3. The tables differ in size, so the bits to take after that byte
// are 8, 4, 2 and 2 respectively.
const uint16_t* const dct_coeff_long_vlc[4] = {
    dct_coeff_long_vlc0.data(), dct_coeff_long_vlc1.data(), dct_coeff_long_vlc2.data(),
    dct_coeff_long_vlc3.data()};

// Scan index to row-by-row position: index 3 gives 16, which is row 2, column 0. It must stay a
// permutation of 0..63, since block.cpp derives its row and column masks from it.
constexpr std::array<int32_t, 64> zigzag_scan = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Stored row by row, not in scan order, matching how block.cpp indexes the intra matrix through
// zigzag_scan.
constexpr std::array<uint8_t, 64> default_intra_quantizer_matrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

constexpr std::array<uint8_t, 12288> sample_clamp_table = build_sample_clamp();

}  // namespace tarnvid
