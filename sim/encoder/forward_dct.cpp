/*
 * Transforms an 8x8 block in place by running the same one-dimensional pass over the rows and then
 * the columns. Each result carries a constant factor that depends on its position alone, and
 * dct_output_scale computes that factor for the quantiser to divide out.
 */
#include "sim/encoder/forward_dct.h"

#include <cmath>
#include <numbers>

namespace tarn::sim {
namespace {

// One 8-point pass over elements p[0], p[stride], ..., p[7 * stride].
inline void dct_pass(float* p, int stride) {
    float* const d0 = p;
    float* const d1 = p + stride;
    float* const d2 = p + 2 * stride;
    float* const d3 = p + 3 * stride;
    float* const d4 = p + 4 * stride;
    float* const d5 = p + 5 * stride;
    float* const d6 = p + 6 * stride;
    float* const d7 = p + 7 * stride;

    // Mirrored sums feed the even outputs and differences the odd ones. All eight inputs are read
    // before the first store, which makes working in place possible.
    const float t0 = *d0 + *d7, t7 = *d0 - *d7;
    const float t1 = *d1 + *d6, t6 = *d1 - *d6;
    const float t2 = *d2 + *d5, t5 = *d2 - *d5;
    const float t3 = *d3 + *d4, t4 = *d3 - *d4;

    // Even part.
    const float e10 = t0 + t3, e13 = t0 - t3;
    const float e11 = t1 + t2, e12 = t1 - t2;
    *d0 = e10 + e11;
    *d4 = e10 - e11;
    const float z1 = (e12 + e13) * 0.707106781f;
    *d2 = e13 + z1;
    *d6 = e13 - z1;

    // Odd part.
    const float o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    const float z5 = (o10 - o12) * 0.382683433f;
    const float z2 = 0.541196100f * o10 + z5;
    const float z4 = 1.306562965f * o12 + z5;
    const float z3 = o11 * 0.707106781f;
    const float z11 = t7 + z3, z13 = t7 - z3;
    *d5 = z13 + z2;
    *d3 = z13 - z2;
    *d1 = z11 + z4;
    *d7 = z11 - z4;
}

double axis_scale(int k) {
    return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * std::numbers::pi / 16.0);
}

}  // namespace

void forward_dct_scaled(float block[64]) {
    for (int row = 0; row < 8; ++row) {
        dct_pass(block + row * 8, 1);
    }
    for (int col = 0; col < 8; ++col) {
        dct_pass(block + col, 8);
    }
}

double dct_output_scale(int u, int v) {
    // With a flat block of 10s the two passes sum 64 samples to 640, while F(0,0) is 80, hence the
    // 8.
    return 8.0 * axis_scale(u) * axis_scale(v);
}

}  // namespace tarn::sim
