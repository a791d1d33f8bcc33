#pragma once

#include <cstdint>
#include <vector>

namespace tarn::sim {

struct Yuv420Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, cb, cr;
};

// BT.601 studio-range conversion of packed RGB (r,g,b per pixel, rows top down).
Yuv420Picture rgb_to_yuv420(const std::uint8_t* rgb, int width, int height);

// One self-contained MPEG-1 run: sequence header, group of pictures, one
// intra picture (no sequence end code). width/height <= 352x288, even.
// Returns an empty vector when the picture does not fit those limits or its
// planes are smaller than its size says. quantiser_scale is held to 1..31.
std::vector<std::uint8_t> encode_mpeg1_intra(const Yuv420Picture& picture, int quantiser_scale,
                                             int picture_rate_code = 3);

}  // namespace tarn::sim
