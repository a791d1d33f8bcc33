// The fixtures must really hold the syntax they are there for: this walks
// every intra picture with the standard's code lists (not the decoder's
// tables) and counts escapes, quantiser changes and loaded matrices. A clean
// walk of every macroblock also confirms those code lists against the
// encoder that wrote the streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/decoder/reference_frames.h"
#include "tests/decoder/standard_codes.h"

namespace tarn::test {
namespace {

// Reads a byte buffer bit by bit, most significant bit first. It keeps a reference to the data,
// which must outlive the reader.
class Bits {
  public:
    Bits(const Bytes& data, size_t byte_offset) : data_(data), pos_(byte_offset * 8) {}
    int bit() {
        // Past the end it yields zeros and sets `overrun`, which stays set, so callers can check
        // once after a group of reads.
        if (pos_ >= data_.size() * 8) {
            overrun = true;
            return 0;
        }
        int b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    // The first bit read ends up most significant. read(0) returns 0 and consumes nothing, which a
    // DC size of 0 relies on. Beyond 32 bits the oldest are lost, which is harmless when the
    // result is only skipped.
    uint32_t read(int n) {
        uint32_t v = 0;
        while (n-- > 0)
            v = (v << 1) | static_cast<uint32_t>(bit());
        return v;
    }
    // Looks ahead without moving. A start code begins with 23 zero bits, which no macroblock can
    // begin with; running out of data while seeing only zeros also counts as the end.
    bool next_is_start_code() const {
        for (size_t i = 0; i < 23; ++i) {
            size_t p = pos_ + i;
            if (p >= data_.size() * 8)
                return true;
            if ((data_[p / 8] >> (7 - p % 8)) & 1)
                return false;
        }
        return true;
    }
    // Reads bits until they form a key of `codes`; "" when none matches.
    template <typename Map>
    std::string code(const Map& codes, size_t longest) {
        // Grows the string one bit at a time, so the shortest match wins. On failure `longest`
        // bits have been consumed and the position is no longer useful.
        std::string s;
        while (s.size() < longest) {
            s += bit() ? '1' : '0';
            if (codes.count(s))
                return s;
        }
        return "";
    }
    bool overrun = false;

  private:
    const Bytes& data_;
    size_t pos_;
};

struct Census {
    int pictures = 0;
    int macroblocks = 0;
    // Summed over pictures of every type, while `macroblocks` grows only in intra pictures, so the
    // two agree only if no other picture type adds to the sum.
    int expected_macroblocks = 0;
    int escapes = 0;
    int quantiser_changes = 0;
    int matrices_loaded = 0;
    std::string error;
};

// Finds start codes byte by byte and parses what follows each by its code. Sequence headers set
// the macroblock count, picture headers set the type, and slices use both. The first syntax error
// ends the walk with `error` set and the counts so far.
Census walk(const Bytes& s) {
    std::map<std::string, int> increment;
    for (int v = 1; v <= 33; ++v)
        increment[kAddressIncrement[v - 1]] = v;
    increment["00000001111"] = 34;  // stuffing
    increment["00000001000"] = 35;  // escape
    std::map<std::string, int> dc_lum, dc_chr;
    for (int size = 0; size <= 8; ++size) {
        dc_lum[kDcLuminance[size]] = size;
        dc_chr[kDcChrominance[size]] = size;
    }
    std::map<std::string, int> ac;
    // Only the class of a code matters here: 0 for a plain coefficient, 1 for end of block, 2 for
    // escape.
    for (const RunLevel& c : kDctCoeffNext)
        ac[c.code] = 0;
    ac["10"] = 1;      // end of block
    ac["000001"] = 2;  // escape

    Census census;
    int mb_count = 0, picture_type = 0;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        const uint8_t code = s[i + 3];
        // A fresh reader starts after the four start code bytes. The outer scan still advances by
        // one byte, so parsing never has to report where it stopped.
        Bits b(s, i + 4);
        if (code == 0xB3) {
            int width = static_cast<int>(b.read(12)), height = static_cast<int>(b.read(12));
            // Partial macroblocks count as whole ones: 120x90 gives 8 by 6, or 48.
            mb_count = ((width + 15) / 16) * ((height + 15) / 16);
            // Skips aspect ratio, picture rate, bit rate, marker, buffer size and the constrained
            // flag to reach the flag for a loaded intra matrix.
            b.read(4 + 4 + 18 + 1 + 10 + 1);
            if (b.read(1))
                ++census.matrices_loaded;
        } else if (code == 0x00) {
            // The temporal reference comes before the three-bit picture type, where 1 means intra.
            b.read(10);
            picture_type = static_cast<int>(b.read(3));
            ++census.pictures;
            census.expected_macroblocks += mb_count;
        } else if (code >= 0x01 && code <= 0xAF && picture_type == 1) {
            // The slice's quantiser scale is followed by optional extra bytes, each announced by a
            // 1 bit.
            b.read(5);
            while (b.read(1))
                b.read(8);
            while (!b.next_is_start_code()) {
                int inc;
                // Stuffing and escape are followed by another increment code, so the loop runs
                // until a real increment, 1 to 33. Its value is not used further; skipped
                // macroblocks show up as a shortfall in the final count.
                do {
                    std::string c = b.code(increment, 11);
                    if (c.empty())
                        return census.error = "bad address increment", census;
                    inc = increment[c];
                } while (inc >= 34);
                // "1" is plain intra, and "01" is intra with a five-bit quantiser scale after it.
                if (!b.read(1)) {
                    if (!b.read(1))
                        return census.error = "bad macroblock type", census;
                    b.read(5);
                    ++census.quantiser_changes;
                }
                // Four luminance blocks, then two chrominance blocks with their own DC size codes.
                for (int n = 0; n < 6; ++n) {
                    const auto& dc = n < 4 ? dc_lum : dc_chr;
                    std::string c = b.code(dc, 9);
                    if (c.empty())
                        return census.error = "bad dc size", census;
                    // The size is the number of bits in the DC difference that follows.
                    b.read(dc.at(c));
                    for (;;) {
                        std::string a = b.code(ac, 16);
                        if (a.empty())
                            return census.error = "bad coefficient code", census;
                        if (ac[a] == 1)
                            break;
                        if (ac[a] == 2) {
                            ++census.escapes;
                            b.read(6);
                            // Levels beyond eight bits use 0 or 128 as a prefix and a second byte:
                            // 200 is sent as 0 and then 200.
                            uint32_t f = b.read(8);
                            if (f == 0 || f == 128)
                                b.read(8);
                        } else {
                            b.read(1);  // sign
                        }
                    }
                }
                ++census.macroblocks;
                if (b.overrun)
                    return census.error = "ran past the data", census;
            }
        }
    }
    return census;
}

// The first two flags only demand presence when true; `matrix` is checked both ways.
struct Expectation {
    const char* file;
    bool escapes;
    bool quantiser_changes;
    bool matrix;
};

void PrintTo(const Expectation& e, std::ostream* os) {
    *os << e.file;
}

class FixtureCoverage : public ::testing::TestWithParam<Expectation> {};

TEST_P(FixtureCoverage, HoldsTheSyntaxItIsThereFor) {
    const Expectation& e = GetParam();
    // An empty read gives no error from the walk, so the picture count below is what catches it.
    Census c = walk(read_file(fixture_path(e.file)));
    ASSERT_TRUE(c.error.empty()) << c.error << " after " << c.macroblocks << " macroblocks";
    EXPECT_GT(c.pictures, 0);
    EXPECT_EQ(c.macroblocks, c.expected_macroblocks)
        << "every macroblock of an intra picture is coded";
    std::printf(
        "[ census ] %s: %d pictures, %d macroblocks, %d escapes, %d quantiser changes, "
        "%d loaded matrices\n",
        e.file, c.pictures, c.macroblocks, c.escapes, c.quantiser_changes, c.matrices_loaded);
    if (e.escapes) {
        EXPECT_GT(c.escapes, 0);
    }
    if (e.quantiser_changes) {
        EXPECT_GT(c.quantiser_changes, 0);
    }
    EXPECT_EQ(c.matrices_loaded > 0, e.matrix);
}

const Expectation kExpectations[] = {
    {"cif_q4.m1v", false, false, false},     {"qcif_q1_noise.m1v", true, false, false},
    {"w344_q12.m1v", false, false, false},   {"qcif_aq.m1v", false, true, false},
    {"qcif_matrix.m1v", false, false, true}, {"crop_120x90_q6.m1v", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCoverage, ::testing::ValuesIn(kExpectations),
                         [](const auto& p) {
                             // Test names may not contain a dot, so the extension is cut off.
                             std::string name = p.param.file;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace tarn::test
