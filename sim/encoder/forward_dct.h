#pragma once

namespace tarn::sim {

// In-place 8x8 forward DCT (row-major) by the Arai-Agui-Nakajima
// factorisation. The outputs are the true coefficients F(u,v) multiplied by
// dct_output_scale(u, v); callers fold the inverse of that into their
// quantiser so the transform itself needs only 5 multiplications per pass.
void forward_dct_scaled(float block[64]);

// The factor by which forward_dct_scaled's output at (u, v) exceeds F(u, v),
// where F is the DCT of ISO/IEC 11172-2 (F(0,0) = 8 x the block mean).
double dct_output_scale(int u, int v);

}  // namespace tarn::sim
