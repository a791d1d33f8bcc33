// The standard's variable-length codes (ISO/IEC 11172-2 Annex B) as bit
// strings, kept apart from the decoder's tables, so the tests can check those
// tables and walk real streams with them.
#pragma once

#include "sim/encoder/run_level_codes.h"

namespace tarn::test {

// ISO/IEC 11172-2 Table B.5c, dct_coeff_next: the 111 run/level codes, the
// list the simulator's encoder is built from.
using RunLevel = sim::RunLevelCode;
inline constexpr const auto& kDctCoeffNext = sim::kRunLevelCodes;

// ISO/IEC 11172-2 Table B.1, macroblock_address_increment 1 to 33.
inline constexpr const char* kAddressIncrement[] = {
    "1",           "011",         "010",         "0011",        "0010",        "00011",
    "00010",       "0000111",     "0000110",     "00001011",    "00001010",    "00001001",
    "00001000",    "00000111",    "00000110",    "0000010111",  "0000010110",  "0000010101",
    "0000010100",  "0000010011",  "0000010010",  "00000100011", "00000100010", "00000100001",
    "00000100000", "00000011111", "00000011110", "00000011101", "00000011100", "00000011011",
    "00000011010", "00000011001", "00000011000",
};

// Table B.5a/B.5b dct_dc_size codes; sizes 9 to 11 with the longer codes
// the decoder accepts beyond the MPEG-1 range.
inline constexpr const char* kDcLuminance[] = {"100",     "00",       "01",        "101",
                                               "110",     "1110",     "11110",     "111110",
                                               "1111110", "11111110", "111111110", "111111111"};
inline constexpr const char* kDcChrominance[] = {
    "00",     "01",      "10",       "110",       "1110",       "11110",
    "111110", "1111110", "11111110", "111111110", "1111111110", "1111111111"};

}  // namespace tarn::test
