// The integer inverse transform against a double-precision reference, with
// the accuracy limits of IEEE 1180 on its three input ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>

#include "decoder/idct.h"

namespace {

// cos((2x + 1) u pi / 16) scaled by C(u)/2, C(0) = 1/sqrt(2), C(u) = 1.
const std::array<std::array<double, 8>, 8>& basis() {
    // Built once, on the first call, and shared by both reference transforms. The first index is
    // the frequency, the second the sample position, so t[0][x] is about 0.3536 for each x.
    static const auto table = [] {
        std::array<std::array<double, 8>, 8> t{};
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                t[u][x] = (u == 0 ? std::numbers::sqrt2 / 2 : 1.0) / 2 *
                          std::cos((2 * x + 1) * u * std::numbers::pi / 16);
        return t;
    }();
    return table;
}

// Plain fourfold sum over all 64 coefficients for each of the 64 samples, with v and y vertical, u
// and x horizontal. The output stays unrounded so that each test can choose how to compare.
void reference_idct(const int16_t in[64], double out[64]) {
    const auto& c = basis();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    sum += c[u][x] * c[v][y] * in[v * 8 + u];
            out[y * 8 + x] = sum;
        }
}

// The basis is orthonormal, so this undoes reference_idct up to double rounding. A flat block of
// 255 gives a DC of 64 * 255 / 8 = 2040 and zeros elsewhere.
void reference_fdct(const int in[64], double out[64]) {
    const auto& c = basis();
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += c[u][x] * c[v][y] * in[y * 8 + x];
            out[v * 8 + u] = sum;
        }
}

// `low` is stored as a magnitude: Range{256, 255} stands for -256..255.
struct Range {
    int low;
    int high;
};

void PrintTo(const Range& r, std::ostream* os) {
    *os << -r.low << ".." << r.high;
}

class IdctAccuracy : public ::testing::TestWithParam<Range> {};

// The IEEE 1180 procedure: random sample blocks in -L..H (and negated),
// forward transformed in double precision, rounded and clamped to
// -2048..2047; both inverse transforms' outputs clamped to -256..255.
TEST_P(IdctAccuracy, StaysWithinIeee1180Limits) {
    const Range r = GetParam();
    // Seeded from the range, so a run repeats its blocks exactly with the same standard library.
    std::mt19937 rng(1180u + static_cast<unsigned>(r.low));
    std::uniform_int_distribution<int> pick(-r.low, r.high);
    constexpr int kBlocks = 10000;
    int peak = 0;
    double sq[64] = {}, err[64] = {};
    // The generator is not reset between the signs, so the negated pass draws fresh blocks and
    // does not mirror the first ones.
    for (int sign : {1, -1}) {
        for (int b = 0; b < kBlocks; ++b) {
            int samples[64];
            for (int& v : samples)
                v = sign * pick(rng);
            double coefficients[64];
            reference_fdct(samples, coefficients);
            // Both inverse transforms start from these rounded and clamped coefficients, so the
            // loss from rounding them never counts as an error of the integer transform.
            alignas(32) int16_t block[64];
            for (int i = 0; i < 64; ++i)
                block[i] = static_cast<int16_t>(
                    std::clamp(static_cast<int>(std::lround(coefficients[i])), -2048, 2047));
            double ref[64];
            // Must come before idct_8x8, which overwrites the block with its samples.
            reference_idct(block, ref);
            tarnvid::idct_8x8(block);
            for (int i = 0; i < 64; ++i) {
                int want = std::clamp(static_cast<int>(std::lround(ref[i])), -256, 255);
                int got = std::clamp(static_cast<int>(block[i]), -256, 255);
                int e = got - want;
                peak = std::max(peak, std::abs(e));
                // Squares add up however the signs fall, while the signed sum lets errors cancel
                // and so exposes a bias. Both are kept per sample position.
                sq[i] += e * e;
                err[i] += e;
            }
        }
    }
    const double n = 2.0 * kBlocks;
    double worst_pmse = 0, worst_pme = 0, omse = 0, ome = 0;
    for (int i = 0; i < 64; ++i) {
        worst_pmse = std::max(worst_pmse, sq[i] / n);
        worst_pme = std::max(worst_pme, std::abs(err[i] / n));
        omse += sq[i];
        ome += err[i];
    }
    // The signed errors of all positions are summed before the absolute value is taken, so
    // opposite biases at two positions cancel here but still show in worst_pme.
    omse /= 64 * n;
    ome = std::abs(ome) / (64 * n);
    std::printf(
        "[ idct ] range -%d..%d: peak error %d, worst position mse %.4f, overall mse %.4f, "
        "worst position mean %.4f, overall mean %.5f\n",
        r.low, r.high, peak, worst_pmse, omse, worst_pme, ome);
    // With a peak of 1, the 0.06 limit lets a position be off in at most 1200 of the 20000 blocks,
    // and 0.015 allows a net surplus of 300 in one direction.
    EXPECT_LE(peak, 1);
    EXPECT_LE(worst_pmse, 0.06);
    EXPECT_LE(omse, 0.02);
    EXPECT_LE(worst_pme, 0.015);
    EXPECT_LE(ome, 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Ranges, IdctAccuracy,
                         ::testing::Values(Range{256, 255}, Range{5, 5}, Range{300, 300}),
                         [](const auto& p) { return "range_" + std::to_string(p.param.low); });

// Sparse blocks as intra pictures really carry them: a DC and a few
// low-frequency coefficients, over the whole dequantised range.
TEST(Idct, SparseBlocksOverTheFullRangeMatchTheReference) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-2048, 2047), position(0, 63), count(0, 6);
    double largest = 0.0;
    for (int b = 0; b < 20000; ++b) {
        alignas(32) int16_t block[64] = {};
        block[0] = static_cast<int16_t>(value(rng));
        // Positions may repeat or hit 0, which replaces the DC, so the count is only an upper
        // bound. Dividing by 4 keeps these values within -512..511.
        for (int k = count(rng); k > 0; --k)
            block[position(rng)] = static_cast<int16_t>(value(rng) / 4);
        double ref[64];
        reference_idct(block, ref);
        tarnvid::idct_8x8(block);
        for (int i = 0; i < 64; ++i)
            largest = std::max(largest, std::abs(block[i] - ref[i]));
    }
    // The reference is left unrounded, so perfect rounding alone already costs up to 0.5; the
    // limit of 1.5 leaves room for one more step.
    std::printf("[ idct ] sparse blocks: largest error %.3f\n", largest);
    EXPECT_LT(largest, 1.5);
}

TEST(Idct, FlatBlocksGiveTheScaledDcEverywhere) {
    for (int dc : {1024, 1016, 2040, -2048, 0, 8}) {
        alignas(32) int16_t full[64] = {}, half[64] = {};
        full[0] = half[0] = static_cast<int16_t>(dc);
        tarnvid::idct_8x8(full);
        tarnvid::idct_4x4(half);
        // This is dc / 8 rounded to nearest: 1016 gives 4080 >> 5 = 127, and -2048 gives -8176 >>
        // 5 = -256. Both transforms must agree on it.
        const int expected = (4 * dc + 16) >> 5;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(full[i], expected) << "dc " << dc << " sample " << i;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(half[r * 8 + c], expected) << "dc " << dc;
    }
}

// The expected rows are the rounded means of neighbouring row pairs in the full-size result, about
// -2.04, -0.84, 0.84 and 2.04. A transform that ignored row seven would give zeros. Output rows
// stay eight entries apart.
TEST(Idct, HalfSizeTransformOfACoefficientInRowSeven) {
    alignas(32) int16_t block[64] = {};
    block[7 * 8 + 0] = 64;
    tarnvid::idct_4x4(block);
    const int expected[4] = {-2, -1, 1, 2};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(block[r * 8 + c], expected[r]) << "row " << r << " column " << c;
}

}  // namespace
