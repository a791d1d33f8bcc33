#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/encoder/mpeg_encoder.h"
#include "support/temp_dir.h"

namespace tarn::sim::test {

using tarn::testing::TempDir;

// Runs ffmpeg with the given arguments (each quoted); true when it exits 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// ffmpeg's decode of an MPEG-1 video stream to planar 4:2:0; empty on failure.
Yuv420Picture ffmpeg_decode(const std::vector<std::uint8_t>& stream, int width, int height,
                            const TempDir& dir);

// A picture that ffmpeg's own test source generator draws (colour bars,
// text, gradients: sharp edges and smooth areas).
Yuv420Picture ffmpeg_test_picture(int width, int height, const TempDir& dir);

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace tarn::sim::test
