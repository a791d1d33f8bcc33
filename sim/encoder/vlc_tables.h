#pragma once

#include <cstdint>

namespace tarn::sim {

struct VlcCode {
    std::uint32_t bits = 0;  // the code, right-aligned
    int length = 0;          // 0: no code of its own
};

// dct_dc_size codes for luminance (0) and chrominance (1), sizes 0 to 8.
VlcCode dc_size_code(int component, int size);

// dct_coeff_next code for (run, |level|) without its sign bit; length 0 when
// the pair has no code and must be escaped.
VlcCode ac_code(int run, int magnitude);

inline constexpr VlcCode kEndOfBlock{0b10, 2};
inline constexpr VlcCode kEscape{0b000001, 6};

// The default intra quantiser matrix, row-major.
extern const std::uint8_t kDefaultIntraMatrix[64];
// Transmission order: entry i is the row-major position of the i-th coefficient.
extern const std::uint8_t kZigzag[64];

}  // namespace tarn::sim
