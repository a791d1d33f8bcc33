/*
 * Supplies the variable-length codes, the zigzag order and the default intra matrix that the block
 * writer and quantiser use. The DC codes are literal tables, while the run/level codes are parsed
 * once from text into a table indexed directly by run and magnitude. A returned length of 0 means
 * that no code exists.
 */
#include "sim/encoder/vlc_tables.h"

#include "sim/encoder/run_level_codes.h"

#include <array>

namespace tarn::sim {
namespace {

constexpr VlcCode kDcLuminance[9] = {
    {0b100, 3},  {0b00, 2},    {0b01, 2},     {0b101, 3},     {0b110, 3},
    {0b1110, 4}, {0b11110, 5}, {0b111110, 6}, {0b1111110, 7},
};
constexpr VlcCode kDcChrominance[9] = {
    {0b00, 2},    {0b01, 2},     {0b10, 2},      {0b110, 3},      {0b1110, 4},
    {0b11110, 5}, {0b111110, 6}, {0b1111110, 7}, {0b11111110, 8},
};

// Both limits are exclusive. build_ac_table indexes without a check, so entries in kRunLevelCodes
// must stay below them.
constexpr int kMaxTableRun = 32;
constexpr int kMaxTableLevel = 41;

using AcTable = std::array<std::array<VlcCode, kMaxTableLevel>, kMaxTableRun>;

AcTable build_ac_table() {
    AcTable table{};
    for (const auto& entry : kRunLevelCodes) {
        VlcCode code;
        // The length preserves leading zeros: "0110" becomes bits 6 with length 4.
        for (const char* c = entry.code; *c != '\0'; ++c) {
            code.bits = (code.bits << 1) | (*c == '1' ? 1U : 0U);
            ++code.length;
        }
        table[static_cast<std::size_t>(entry.run)][static_cast<std::size_t>(entry.level)] = code;
    }
    return table;
}

// Filled during static initialisation, so static initialisers in other source files must not rely
// on it.
const AcTable kAcTable = build_ac_table();

}  // namespace

const std::uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

const std::uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

VlcCode dc_size_code(int component, int size) {
    // Size 8 suffices because DC levels of 0 to 255 differ by at most 255.
    if (size < 0 || size > 8) {
        return {};
    }
    return component == 0 ? kDcLuminance[size] : kDcChrominance[size];
}

VlcCode ac_code(int run, int magnitude) {
    if (run < 0 || run >= kMaxTableRun || magnitude < 1 || magnitude >= kMaxTableLevel) {
        return {};
    }
    return kAcTable[static_cast<std::size_t>(run)][static_cast<std::size_t>(magnitude)];
}

}  // namespace tarn::sim
