// The block layer against the reconstruction rules, written out here: random
// intra macroblocks of every run/level code, escapes of both lengths and DC
// sizes 0 to 11, under quantisers and matrices from the smallest (products
// below 16 dequantise to nothing) to the largest (coefficients saturate),
// decoded straight into six 8x8 targets. The expected samples come from
// dequantising by the rules and idct_8x8, which idct_test checks against
// the transform's definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/block.h"
#include "decoder/code_tables.h"
#include "decoder/idct.h"
#include "tests/decoder/standard_codes.h"
#include "tests/decoder/stream_builder.h"

namespace {

using tarn::test::BitWriter;
using tarn::test::dc_size_code;
using tarn::test::kDctCoeffNext;

struct Level {
    int run;
    int level;
};

// What one block holds: the DC differential (its size and value) and the
// run/level pairs, some written as escapes.
struct BlockPlan {
    int dc_size = 0;
    int dc_differential = 0;
    std::vector<Level> levels;
    std::vector<bool> escaped;
};

void put_block(BitWriter& w, bool luminance, const BlockPlan& b) {
    w.code(dc_size_code(luminance, b.dc_size));
    if (b.dc_size > 0) {
        // A negative differential is sent as value + 2^size - 1.
        const int bits =
            b.dc_differential > 0 ? b.dc_differential : b.dc_differential + (1 << b.dc_size) - 1;
        w.put(static_cast<uint32_t>(bits), b.dc_size);
    }
    for (size_t k = 0; k < b.levels.size(); ++k) {
        const Level& l = b.levels[k];
        if (b.escaped[k]) {
            put_escape(w, l.run, l.level);
            continue;
        }
        for (const auto& c : kDctCoeffNext) {
            if (c.run == l.run && c.level == std::abs(l.level)) {
                w.code(c.code);
                w.put(l.level < 0 ? 1 : 0, 1);
                break;
            }
        }
    }
    w.code("10");
}

BlockPlan random_block(std::mt19937& rng) {
    BlockPlan b;
    b.dc_size = static_cast<int>(rng() % 12);
    if (b.dc_size > 0) {
        // |differential| in 2^(size-1) .. 2^size - 1, either sign.
        const int low = 1 << (b.dc_size - 1);
        const int magnitude = low + static_cast<int>(rng() % static_cast<unsigned>(low));
        b.dc_differential = rng() % 2 ? magnitude : -magnitude;
    }
    // Most blocks end at once, as in real streams; the others take up to 63
    // coefficients.
    const int wanted = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 64);
    int next = 1;
    for (int k = 0; k < wanted && next < 64; ++k) {
        const bool escape = rng() % 5 == 0;
        Level l{};
        if (escape) {
            l.run = static_cast<int>(rng() % static_cast<unsigned>(std::min(64 - next, 8)));
            const int magnitude = 1 + static_cast<int>(rng() % 255);
            l.level = rng() % 2 ? magnitude : -magnitude;
        } else {
            const auto& c = kDctCoeffNext[rng() % std::size(kDctCoeffNext)];
            if (next + c.run > 63) {
                continue;
            }
            l = {c.run, rng() % 2 ? c.level : -c.level};
        }
        b.levels.push_back(l);
        b.escaped.push_back(escape);
        next += l.run + 1;
    }
    return b;
}

// Dequantisation by the rules: (2 level q w) / 16 toward zero, an even
// result one step toward zero, then -2048..2047.
int16_t dequantise(int level, int quantizer, int weight) {
    int v = 2 * std::abs(level) * quantizer * weight / 16;
    if (v != 0 && v % 2 == 0) {
        v -= 1;
    }
    v = level < 0 ? -v : v;
    return static_cast<int16_t>(std::clamp(v, -2048, 2047));
}

std::array<uint8_t, 64> expected_samples(const BlockPlan& b, int& predictor, int quantizer,
                                         const uint8_t* matrix) {
    int16_t coeff[64] = {};
    predictor = std::clamp(predictor + 8 * b.dc_differential, -2048, 2047);
    coeff[0] = static_cast<int16_t>(predictor);
    int i = 0;
    for (const Level& l : b.levels) {
        i += l.run + 1;
        const int position = tarnvid::zigzag_scan[static_cast<size_t>(i)];
        coeff[position] = dequantise(l.level, quantizer, matrix[position]);
    }
    tarnvid::idct_8x8(coeff);
    std::array<uint8_t, 64> out{};
    for (int k = 0; k < 64; ++k) {
        out[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp<int>(coeff[k], 0, 255));
    }
    return out;
}

// The stream's bytes as the decoder's words (first byte most significant),
// with zero words after them for the reader's look-ahead.
struct Words {
    explicit Words(const std::vector<uint8_t>& bytes) {
        count = static_cast<int32_t>((bytes.size() + 3) / 4);
        words = tarnvid::allocate_words(count + 256);
        for (size_t k = 0; k < bytes.size(); ++k) {
            words[k / 4] |= static_cast<uint32_t>(bytes[k]) << (24 - 8 * (k % 4));
        }
    }
    ~Words() { std::free(words); }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    uint32_t* words = nullptr;
    int32_t count = 0;
};

TEST(BlockLayer, RandomMacroblocksReconstructByTheRules) {
    std::mt19937 rng(2024);
    auto stream = std::make_unique<DecoderStream>();
    DecoderStream& s = *stream;
    for (int trial = 0; trial < 3000; ++trial) {
        // Quantiser and matrix: the default matrix, weights of 1..8 (products
        // below 16 give zero), or anything up to 255.
        const int quantizer = 1 + static_cast<int>(rng() % 31);
        const int kind = trial % 3;
        for (int k = 0; k < 64; ++k) {
            s.intra_quantizer_matrix[k] =
                kind == 0   ? tarnvid::default_intra_quantizer_matrix[static_cast<size_t>(k)]
                : kind == 1 ? static_cast<uint8_t>(1 + rng() % 8)
                            : static_cast<uint8_t>(1 + rng() % 255);
        }
        ++s.intra_matrix_version;
        s.quantizer_scale = quantizer;

        BlockPlan plans[6];
        BitWriter w;
        for (int n = 0; n < 6; ++n) {
            plans[n] = random_block(rng);
            put_block(w, n < 4, plans[n]);
        }
        const int64_t bits_written = static_cast<int64_t>(w.bytes().size()) * 8;
        const std::vector<uint8_t> bytes = w.bytes();
        Words words(bytes);
        s.buffer = words.words;
        s.word_ptr = words.words;
        s.bit_offset = 0;
        s.words_left = words.count + 256;
        s.output_mode = 23;
        s.mb_address = 7;  // after skipped macroblocks: the predictors restart
        s.past_intra_address = 0;

        uint8_t planes[6][64];
        tarnvid::BlockTargets targets{};
        for (int n = 0; n < 6; ++n) {
            targets.dst[n] = planes[n];
            targets.stride[n] = 8;
        }
        tarnvid::decode_macroblock_blocks(&s, targets);

        int predictors[3] = {1024, 1024, 1024};  // luminance, Cr, Cb
        for (int n = 0; n < 6; ++n) {
            int& predictor = predictors[n < 4 ? 0 : (n == 4 ? 2 : 1)];
            const std::array<uint8_t, 64> expected =
                expected_samples(plans[n], predictor, quantizer, s.intra_quantizer_matrix);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), planes[n]))
                << "trial " << trial << ", block " << n << ", quantiser " << quantizer
                << ", matrix kind " << kind;
        }
        const int64_t consumed = (s.word_ptr - words.words) * 32 + s.bit_offset;
        ASSERT_LE(consumed, bits_written) << "trial " << trial;
        ASSERT_GT(consumed, bits_written - 8) << "trial " << trial;  // up to the padding
        ASSERT_TRUE(
            std::all_of(s.coeff_block, s.coeff_block + 64, [](int16_t v) { return v == 0; }))
            << "trial " << trial;
        s.buffer = nullptr;
        s.word_ptr = nullptr;
    }
}

}  // namespace
