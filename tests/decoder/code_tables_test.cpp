// The decoder's code tables against the standard's codes, transcribed here
// independently as bit strings, over every window the decoder can peek.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decoder/code_tables.h"

namespace {

using tarnvid::lookup_dct_coeff;

struct RunLevel {
    int run;
    int level;
    const char* code;  // without the sign bit
};

// ISO/IEC 11172-2 Table B.5c, dct_coeff_next: the 111 run/level codes.
const RunLevel kDctCoeffNext[] = {
    {0, 1, "11"},
    {1, 1, "011"},
    {0, 2, "0100"},
    {2, 1, "0101"},
    {0, 3, "00101"},
    {3, 1, "00111"},
    {4, 1, "00110"},
    {1, 2, "000110"},
    {5, 1, "000111"},
    {6, 1, "000101"},
    {7, 1, "000100"},
    {0, 4, "0000110"},
    {2, 2, "0000100"},
    {8, 1, "0000111"},
    {9, 1, "0000101"},
    {0, 5, "00100110"},
    {0, 6, "00100001"},
    {1, 3, "00100101"},
    {3, 2, "00100100"},
    {10, 1, "00100111"},
    {11, 1, "00100011"},
    {12, 1, "00100010"},
    {13, 1, "00100000"},
    {0, 7, "0000001010"},
    {1, 4, "0000001100"},
    {2, 3, "0000001011"},
    {4, 2, "0000001111"},
    {5, 2, "0000001001"},
    {14, 1, "0000001110"},
    {15, 1, "0000001101"},
    {16, 1, "0000001000"},
    {0, 8, "000000011101"},
    {0, 9, "000000011000"},
    {0, 10, "000000010011"},
    {0, 11, "000000010000"},
    {1, 5, "000000011011"},
    {2, 4, "000000010100"},
    {3, 3, "000000011100"},
    {4, 3, "000000010010"},
    {6, 2, "000000011110"},
    {7, 2, "000000010101"},
    {8, 2, "000000010001"},
    {17, 1, "000000011111"},
    {18, 1, "000000011010"},
    {19, 1, "000000011001"},
    {20, 1, "000000010111"},
    {21, 1, "000000010110"},
    {0, 12, "0000000011010"},
    {0, 13, "0000000011001"},
    {0, 14, "0000000011000"},
    {0, 15, "0000000010111"},
    {1, 6, "0000000010110"},
    {1, 7, "0000000010101"},
    {2, 5, "0000000010100"},
    {3, 4, "0000000010011"},
    {5, 3, "0000000010010"},
    {9, 2, "0000000010001"},
    {10, 2, "0000000010000"},
    {22, 1, "0000000011111"},
    {23, 1, "0000000011110"},
    {24, 1, "0000000011101"},
    {25, 1, "0000000011100"},
    {26, 1, "0000000011011"},
    {0, 16, "00000000011111"},
    {0, 17, "00000000011110"},
    {0, 18, "00000000011101"},
    {0, 19, "00000000011100"},
    {0, 20, "00000000011011"},
    {0, 21, "00000000011010"},
    {0, 22, "00000000011001"},
    {0, 23, "00000000011000"},
    {0, 24, "00000000010111"},
    {0, 25, "00000000010110"},
    {0, 26, "00000000010101"},
    {0, 27, "00000000010100"},
    {0, 28, "00000000010011"},
    {0, 29, "00000000010010"},
    {0, 30, "00000000010001"},
    {0, 31, "00000000010000"},
    {0, 32, "000000000011000"},
    {0, 33, "000000000010111"},
    {0, 34, "000000000010110"},
    {0, 35, "000000000010101"},
    {0, 36, "000000000010100"},
    {0, 37, "000000000010011"},
    {0, 38, "000000000010010"},
    {0, 39, "000000000010001"},
    {0, 40, "000000000010000"},
    {1, 8, "000000000011111"},
    {1, 9, "000000000011110"},
    {1, 10, "000000000011101"},
    {1, 11, "000000000011100"},
    {1, 12, "000000000011011"},
    {1, 13, "000000000011010"},
    {1, 14, "000000000011001"},
    {1, 15, "0000000000010011"},
    {1, 16, "0000000000010010"},
    {1, 17, "0000000000010001"},
    {1, 18, "0000000000010000"},
    {6, 3, "0000000000010100"},
    {11, 2, "0000000000011010"},
    {12, 2, "0000000000011001"},
    {13, 2, "0000000000011000"},
    {14, 2, "0000000000010111"},
    {15, 2, "0000000000010110"},
    {16, 2, "0000000000010101"},
    {27, 1, "0000000000011111"},
    {28, 1, "0000000000011110"},
    {29, 1, "0000000000011101"},
    {30, 1, "0000000000011100"},
    {31, 1, "0000000000011011"},
};

constexpr int kEndOfBlockRun = 62;
constexpr int kEscapeRun = 61;

// Top `bits` of a 16-bit window as a string.
std::string prefix(uint32_t window16, size_t bits) {
    std::string s;
    for (size_t i = 0; i < bits; ++i)
        s += ((window16 >> (15 - i)) & 1u) ? '1' : '0';
    return s;
}

TEST(DctCoeffTables, EveryWindowDecodesToTheCodeItBeginsWith) {
    ASSERT_EQ(std::size(kDctCoeffNext), 111u);
    std::map<std::string, RunLevel> codes;
    for (const RunLevel& c : kDctCoeffNext)
        codes[c.code] = c;
    codes["10"] = {kEndOfBlockRun, 0, "10"};
    codes["000001"] = {kEscapeRun, 0, "000001"};

    std::set<std::string> seen;
    for (uint32_t w = 0; w < 0x10000; ++w) {
        const uint16_t e = lookup_dct_coeff(w << 16);
        const RunLevel* expected = nullptr;
        for (size_t len = 2; len <= 16 && expected == nullptr; ++len) {
            auto it = codes.find(prefix(w, len));
            if (it != codes.end())
                expected = &it->second;
        }
        if (expected == nullptr) {
            ASSERT_EQ(e, tarnvid::kDctInvalid) << "window " << prefix(w, 16) << " holds no code";
            continue;
        }
        seen.insert(expected->code);
        const std::string code = expected->code;
        if (expected->run == kEndOfBlockRun) {
            ASSERT_EQ(e, tarnvid::kDctEndOfBlock) << code;
        } else if (expected->run == kEscapeRun) {
            ASSERT_EQ(e, tarnvid::kDctEscape) << code;
        } else {
            ASSERT_EQ(e >> 10, expected->run) << "window " << prefix(w, 16) << " code " << code;
            ASSERT_EQ((e >> 4) & 0x3F, expected->level)
                << "window " << prefix(w, 16) << " code " << code;
            ASSERT_EQ((e & 0xF) + 1u, code.size())
                << "window " << prefix(w, 16) << " code " << code;
        }
    }
    // Each of the 111 codes, end of block and escape is reachable, and no
    // window decodes to anything else.
    EXPECT_EQ(seen.size(), 113u);
}

TEST(DctCoeffTables, UnreachableEntriesAreMarkedInvalid) {
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(tarnvid::dct_coeff_vlc[static_cast<size_t>(v)], tarnvid::kDctInvalid);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(tarnvid::dct_coeff_long_vlc0[i], tarnvid::kDctInvalid) << i;
}

// ISO/IEC 11172-2 Table B.1, macroblock_address_increment 1 to 33.
const char* const kAddressIncrement[] = {
    "1",           "011",         "010",         "0011",        "0010",        "00011",
    "00010",       "0000111",     "0000110",     "00001011",    "00001010",    "00001001",
    "00001000",    "00000111",    "00000110",    "0000010111",  "0000010110",  "0000010101",
    "0000010100",  "0000010011",  "0000010010",  "00000100011", "00000100010", "00000100001",
    "00000100000", "00000011111", "00000011110", "00000011101", "00000011100", "00000011011",
    "00000011010", "00000011001", "00000011000",
};

TEST(AddressIncrementTable, EveryElevenBitIndexDecodesAsTheStandardSays) {
    struct Code {
        std::string bits;
        int value;
    };
    std::vector<Code> codes;
    for (int v = 1; v <= 33; ++v)
        codes.push_back({kAddressIncrement[v - 1], v});
    codes.push_back({"00000001111", 34});  // macroblock_stuffing
    codes.push_back({"00000001000", 35});  // macroblock_escape
    for (uint32_t index = 0; index < 2048; ++index) {
        const std::string bits = prefix(index << 5, 11);
        int value = -1;
        int length = 0;
        for (const Code& c : codes) {
            if (bits.compare(0, c.bits.size(), c.bits) == 0) {
                value = c.value;
                length = static_cast<int>(c.bits.size());
            }
        }
        const auto& e = tarnvid::mb_address_increment_vlc[index];
        ASSERT_EQ(e.value, value) << "index " << index << " (" << bits << ")";
        ASSERT_EQ(e.length, length) << "index " << index << " (" << bits << ")";
    }
}

// Table B.5a/B.5b dct_dc_size codes; sizes 9 to 11 with the longer codes
// the decoder accepts beyond the MPEG-1 range.
const char* const kDcLuminance[] = {"100",     "00",       "01",        "101",
                                    "110",     "1110",     "11110",     "111110",
                                    "1111110", "11111110", "111111110", "111111111"};
const char* const kDcChrominance[] = {"00",       "01",        "10",         "110",
                                      "1110",     "11110",     "111110",     "1111110",
                                      "11111110", "111111110", "1111111110", "1111111111"};

// The lookup the block layer does on a 16-bit window.
tarnvid::VlcEntry dc_lookup(uint32_t w, bool luminance) {
    const uint32_t first5 = w >> 11;
    if (luminance) {
        return first5 < 31 ? tarnvid::dc_size_luminance_vlc[first5]
                           : tarnvid::dc_size_luminance_long_vlc[(w >> 7) - 496];
    }
    return first5 < 31 ? tarnvid::dc_size_chrominance_vlc[first5]
                       : tarnvid::dc_size_chrominance_long_vlc[(w >> 6) - 992];
}

TEST(DcSizeTables, EverySixteenBitWindowDecodesToASizeAndItsCodeLength) {
    for (bool luminance : {true, false}) {
        const char* const* table = luminance ? kDcLuminance : kDcChrominance;
        for (uint32_t w = 0; w < 0x10000; ++w) {
            int size = -1, length = 0;
            for (int s = 0; s < 12; ++s) {
                std::string code = table[s];
                if (prefix(w, code.size()) == code) {
                    size = s;
                    length = static_cast<int>(code.size());
                }
            }
            ASSERT_GE(size, 0) << "the code table itself is incomplete";
            tarnvid::VlcEntry e = dc_lookup(w, luminance);
            ASSERT_EQ(e.value, size)
                << (luminance ? "luminance " : "chrominance ") << prefix(w, 16);
            ASSERT_EQ(e.length, length)
                << (luminance ? "luminance " : "chrominance ") << prefix(w, 16);
        }
    }
}

TEST(FixedTables, MacroblockTypeZigzagClampAndDefaultMatrix) {
    EXPECT_EQ(tarnvid::i_mb_type_vlc[0], -1);
    EXPECT_EQ(tarnvid::i_mb_type_vlc[1], 1);
    EXPECT_EQ(tarnvid::i_mb_type_vlc[2], 0);
    EXPECT_EQ(tarnvid::i_mb_type_vlc[3], 0);

    // Zig-zag: walk the anti-diagonals, alternating direction.
    std::vector<int> zigzag;
    for (int d = 0; d < 15; ++d) {
        for (int k = 0; k <= d; ++k) {
            int row = d % 2 == 0 ? d - k : k;
            int col = d - row;
            if (row < 8 && col < 8)
                zigzag.push_back(row * 8 + col);
        }
    }
    ASSERT_EQ(zigzag.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(tarnvid::zigzag_scan[i], zigzag[i]) << "scan position " << i;

    for (int v = tarnvid::kSampleClampLow; v <= tarnvid::kSampleClampHigh; ++v) {
        int expected = v <= 0 ? 0 : v >= 255 ? 255 : v;
        ASSERT_EQ(tarnvid::sample_clamp[v], expected) << v;
    }

    const uint8_t standard_intra[64] = {
        8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
        34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
        35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
    };
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(tarnvid::default_intra_quantizer_matrix[i], standard_intra[i]) << i;
}

}  // namespace
