#include <algorithm>

#include "sim/encoder/mpeg_encoder.h"

namespace tarn::sim {
namespace {

// BT.601 studio-range weights divided by 255, in 16-bit fixed point. Each
// chrominance row sums to zero, so grey stays exactly at 128.
constexpr int kYr = 16829, kYg = 33039, kYb = 6416;       // 65.481, 128.553, 24.966
constexpr int kCbR = -9714, kCbG = -19070, kCbB = 28784;  // -37.797, -74.203, 112
constexpr int kCrR = 28784, kCrG = -24103, kCrB = -4681;  // 112, -93.786, -18.214

// 128 + weighted sum / (65536 count), rounded; count is 1, 2 or 4 pixels.
// The weights keep the result within 16..240, so it needs no clamp.
std::uint8_t chroma(int weighted_sum, int count) {
    const int one = 65536 * count;
    return static_cast<std::uint8_t>((128 * one + one / 2 + weighted_sum) / one);
}

}  // namespace

Yuv420Picture rgb_to_yuv420(const std::uint8_t* rgb, int width, int height) {
    Yuv420Picture picture;
    if (rgb == nullptr || width <= 0 || height <= 0) {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    const int chroma_width = (width + 1) / 2;
    const int chroma_height = (height + 1) / 2;
    picture.y.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    picture.cb.resize(static_cast<std::size_t>(chroma_width) * chroma_height);
    picture.cr.resize(picture.cb.size());

    for (int row = 0; row < height; ++row) {
        const std::uint8_t* line = rgb + static_cast<std::size_t>(row) * width * 3;
        std::uint8_t* out = picture.y.data() + static_cast<std::size_t>(row) * width;
        for (int col = 0; col < width; ++col) {
            const int r = line[col * 3], g = line[col * 3 + 1], b = line[col * 3 + 2];
            out[col] = static_cast<std::uint8_t>(
                ((16 << 16) + (1 << 15) + kYr * r + kYg * g + kYb * b) >> 16);
        }
    }
    // Chrominance of the average colour of each 2x2 area (the conversion is
    // linear, so this equals the average of the converted pixels).
    for (int crow = 0; crow < chroma_height; ++crow) {
        const int rows = std::min(2, height - crow * 2);
        for (int ccol = 0; ccol < chroma_width; ++ccol) {
            const int cols = std::min(2, width - ccol * 2);
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < rows; ++dy) {
                const std::uint8_t* p =
                    rgb + (static_cast<std::size_t>(crow * 2 + dy) * width + ccol * 2) * 3;
                for (int dx = 0; dx < cols; ++dx) {
                    r += p[dx * 3];
                    g += p[dx * 3 + 1];
                    b += p[dx * 3 + 2];
                }
            }
            const auto c = static_cast<std::size_t>(crow) * chroma_width + ccol;
            picture.cb[c] = chroma(kCbR * r + kCbG * g + kCbB * b, rows * cols);
            picture.cr[c] = chroma(kCrR * r + kCrG * g + kCrB * b, rows * cols);
        }
    }
    return picture;
}

}  // namespace tarn::sim
