// The decoder's code tables against the standard's codes, transcribed here
// independently as bit strings, over every window the decoder can peek.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decoder/code_tables.h"
#include "tests/decoder/standard_codes.h"

namespace {

using tarn::test::kAddressIncrement;
using tarn::test::kDcChrominance;
using tarn::test::kDcLuminance;
using tarn::test::kDctCoeffNext;
using tarn::test::RunLevel;
using tarnvid::lookup_dct_coeff;

// Runs 62 and 61 are markers used only inside this test. They lie above the largest run the
// standard's codes give, 31, so they cannot clash with a real entry, and they pick which kDct
// constant a window is compared with.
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
    // The total of 113 at the end rests on this count: 111 codes plus the two added below.
    ASSERT_EQ(std::size(kDctCoeffNext), 111u);
    std::map<std::string, RunLevel> codes;
    for (const RunLevel& c : kDctCoeffNext)
        codes[c.code] = c;
    // End of block and escape have no run and level of their own, so they join the map by hand
    // under their marker runs.
    codes["10"] = {kEndOfBlockRun, 0, "10"};
    codes["000001"] = {kEscapeRun, 0, "000001"};

    std::set<std::string> seen;
    for (uint32_t w = 0; w < 0x10000; ++w) {
        // The lookup takes its 16 bits at the top of a 32-bit word, hence the shift; the low half
        // is zero here.
        const uint16_t e = lookup_dct_coeff(w << 16);
        const RunLevel* expected = nullptr;
        // No code is the beginning of another, so the first length that matches is the only one.
        // Lengths run from the two bits of "10" to the full window.
        for (size_t len = 2; len <= 16 && expected == nullptr; ++len) {
            auto it = codes.find(prefix(w, len));
            if (it != codes.end())
                expected = &it->second;
        }
        // A window that begins with no code, such as sixteen zeros, must give the invalid mark
        // rather than a neighbour's entry.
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
            // An entry packs run in the top six bits, level in the next six and code length minus
            // one in the low four. Run 0, level 1 with a two-bit code is 0x0011. Storing length
            // minus one lets 16 fit in four bits; the sign bit that follows a code is not counted.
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
    // The arrays are read directly here, so these slots are checked however lookup_dct_coeff
    // chooses between its tables.
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(tarnvid::dct_coeff_vlc[static_cast<size_t>(v)], tarnvid::kDctInvalid);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(tarnvid::dct_coeff_long_vlc0[i], tarnvid::kDctInvalid) << i;
}

TEST(AddressIncrementTable, EveryElevenBitIndexDecodesAsTheStandardSays) {
    struct Code {
        std::string bits;
        int value;
    };
    std::vector<Code> codes;
    // The list starts at increment 1, so increment v sits at index v - 1.
    for (int v = 1; v <= 33; ++v)
        codes.push_back({kAddressIncrement[v - 1], v});
    codes.push_back({"00000001111", 34});  // macroblock_stuffing
    codes.push_back({"00000001000", 35});  // macroblock_escape
    for (uint32_t index = 0; index < 2048; ++index) {
        // The shift moves the 11 index bits to the top of the 16-bit window that prefix reads.
        // Index 15 becomes "00000001111", which is value 34 with length 11.
        const std::string bits = prefix(index << 5, 11);
        // These defaults stay when no code matches, so the table must hold value -1 and length 0
        // at such an index.
        int value = -1;
        int length = 0;
        for (const Code& c : codes) {
            // A short code fills every index that begins with it: the one-bit code "1" covers 1024
            // to 2047. The loop needs no break because at most one code can match.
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

// The lookup the block layer does on a 16-bit window.
tarnvid::VlcEntry dc_lookup(uint32_t w, bool luminance) {
    // Five leading ones (31) mean the code is not settled yet and a longer index is needed.
    const uint32_t first5 = w >> 11;
    if (luminance) {
        // Nine bits that start with five ones run from 496 to 511, so subtracting 496 gives 0 to
        // 15 in the long table.
        return first5 < 31 ? tarnvid::dc_size_luminance_vlc[first5]
                           : tarnvid::dc_size_luminance_long_vlc[(w >> 7) - 496];
    }
    // Chrominance takes ten bits, 992 to 1023, which gives 0 to 31.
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
            // Unlike the address increments, these codes leave no gap: every window must begin
            // with one. A failure here points at the transcribed list, not at the decoder.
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
    // The index is the next two bits. "00" is no type, "01" is the intra type that carries a new
    // quantiser scale, and "1" needs one bit only, so indexes 2 and 3 agree.
    EXPECT_EQ(tarnvid::i_mb_type_vlc[0], -1);
    EXPECT_EQ(tarnvid::i_mb_type_vlc[1], 1);
    EXPECT_EQ(tarnvid::i_mb_type_vlc[2], 0);
    EXPECT_EQ(tarnvid::i_mb_type_vlc[3], 0);

    // Zig-zag: walk the anti-diagonals, alternating direction.
    std::vector<int> zigzag;
    // d is row plus column, 0 to 14. Even diagonals climb from the bottom left and odd ones
    // descend, which gives 0, 1, 8, 16, 9, 2 as the first positions.
    for (int d = 0; d < 15; ++d) {
        for (int k = 0; k <= d; ++k) {
            int row = d % 2 == 0 ? d - k : k;
            int col = d - row;
            // From d = 8 on, the ends of a diagonal fall outside the 8x8 block and are dropped.
            if (row < 8 && col < 8)
                zigzag.push_back(row * 8 + col);
        }
    }
    ASSERT_EQ(zigzag.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(tarnvid::zigzag_scan[i], zigzag[i]) << "scan position " << i;

    // Both limits are inclusive, and the table is indexed by the unclamped value itself with no
    // offset added.
    for (int v = tarnvid::kSampleClampLow; v <= tarnvid::kSampleClampHigh; ++v) {
        int expected = v <= 0 ? 0 : v >= 255 ? 255 : v;
        ASSERT_EQ(tarnvid::sample_clamp[v], expected) << v;
    }

    // The values stand row by row, not in zig-zag order; in scan order the third would be 16, not
    // 19.
    const uint8_t standard_intra[64] = {
        8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
        34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
        35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
    };
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(tarnvid::default_intra_quantizer_matrix[i], standard_intra[i]) << i;
}

}  // namespace
