#include <algorithm>

#include "sim/encoder/mpeg_encoder.h"

namespace tarn::sim {
namespace {

std::uint8_t to_sample(float v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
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
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto chroma_pixels =
        static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(chroma_height);
    picture.y.resize(pixels);
    picture.cb.resize(chroma_pixels);
    picture.cr.resize(chroma_pixels);

    for (int row = 0; row < height; ++row) {
        const std::uint8_t* line = rgb + static_cast<std::size_t>(row) * width * 3;
        std::uint8_t* out = picture.y.data() + static_cast<std::size_t>(row) * width;
        for (int col = 0; col < width; ++col) {
            // 65.481/255, 128.553/255 and 24.966/255 in 16-bit fixed point; the
            // result stays within 16..235, so it needs no clamp.
            const std::uint32_t r = line[col * 3], g = line[col * 3 + 1], b = line[col * 3 + 2];
            out[col] = static_cast<std::uint8_t>(
                ((16U << 16) + (1U << 15) + 16829U * r + 33039U * g + 6416U * b) >> 16);
        }
    }
    // Chrominance of the average colour of each 2x2 area (the conversion is
    // linear, so this equals the average of the converted pixels).
    for (int crow = 0; crow < chroma_height; ++crow) {
        const int rows = std::min(2, height - crow * 2);
        for (int ccol = 0; ccol < chroma_width; ++ccol) {
            const int cols = std::min(2, width - ccol * 2);
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (int dy = 0; dy < rows; ++dy) {
                const std::uint8_t* p =
                    rgb + (static_cast<std::size_t>(crow * 2 + dy) * width + ccol * 2) * 3;
                for (int dx = 0; dx < cols; ++dx) {
                    r += p[dx * 3];
                    g += p[dx * 3 + 1];
                    b += p[dx * 3 + 2];
                }
            }
            const float scale = 1.0f / (255.0f * static_cast<float>(rows * cols));
            const auto c = static_cast<std::size_t>(crow) * chroma_width + ccol;
            picture.cb[c] = to_sample(128.0f + (-37.797f * r - 74.203f * g + 112.0f * b) * scale);
            picture.cr[c] = to_sample(128.0f + (112.0f * r - 93.786f * g - 18.214f * b) * scale);
        }
    }
    return picture;
}

}  // namespace tarn::sim
