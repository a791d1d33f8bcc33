/*
 * Compares forward_dct_scaled with a slow double-precision sum taken straight from the DCT
 * formula. The fast transform works in place and leaves each coefficient multiplied by
 * dct_output_scale, so the tests divide by that factor before comparing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "sim/encoder/forward_dct.h"

namespace tarn::sim {
namespace {

// The DCT by its definition: F(u,v) = 1/4 C(u) C(v) sum f(x,y) cos.. cos..
double reference_coefficient(const float* samples, int u, int v) {
    const auto c = [](int k) { return k == 0 ? 1.0 / std::sqrt(2.0) : 1.0; };
    double sum = 0.0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            sum += samples[y * 8 + x] * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                   std::cos((2 * y + 1) * v * std::numbers::pi / 16);
        }
    }
    return 0.25 * c(u) * c(v) * sum;
}

TEST(ForwardDct, MatchesTheDefinitionOnceScaled) {
    // The fixed seed gives the same 20 blocks on each run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int trial = 0; trial < 20; ++trial) {
        float samples[64], block[64];
        for (int i = 0; i < 64; ++i) {
            // reference_coefficient needs the untouched samples, since the transform overwrites
            // block.
            samples[i] = block[i] = static_cast<float>(sample(random));
        }
        forward_dct_scaled(block);
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col) {
                // Row index is the vertical frequency v, column the horizontal u.
                const double expected = reference_coefficient(samples, col, row);
                EXPECT_NEAR(block[row * 8 + col] / dct_output_scale(row, col), expected, 0.01)
                    << "trial " << trial << " at " << row << "," << col;
            }
        }
    }
}

TEST(ForwardDct, FlatBlockHasOnlyDc) {
    float block[64];
    std::fill(block, block + 64, 100.0f);
    forward_dct_scaled(block);
    // Both C factors are 1/sqrt(2) at zero frequency: 6400 x 1/4 x 1/2 = 800.
    EXPECT_NEAR(block[0] / dct_output_scale(0, 0), 800.0, 1e-3);  // 8 x the mean
    for (int p = 1; p < 64; ++p) {
        // No division by the scale here: zero stays zero under any factor.
        EXPECT_NEAR(block[p], 0.0, 1e-3);
    }
}

}  // namespace
}  // namespace tarn::sim
