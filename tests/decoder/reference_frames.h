// Fixture streams and the pictures an independent decoder (ffmpeg, run as a
// process) makes of them, turned to BGR through our own colour conversion so
// that only the decoding itself is compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::test {

using Bytes = std::vector<uint8_t>;

std::string fixture_path(const std::string& name);
Bytes read_file(const std::string& path);

struct ReferenceFrames {
    int width = 0;
    int height = 0;
    std::vector<Bytes> bgr;  // one packed BGR picture each, in display order
    std::string error;       // set when ffmpeg could not be run or said no
};

// Decodes `path` with ffmpeg to raw yuv420p of the given size and converts
// every picture with tarnvid_yuv420_to_bgr (mpeg_init must have run once).
ReferenceFrames ffmpeg_reference(const std::string& path, int width, int height);

// PSNR in dB of two equally long byte images; 99 when they are identical.
double psnr(const Bytes& a, const Bytes& b);

// Splits a video elementary stream into one self-contained input per picture,
// as the video control hands them over: the first sequence header (with its
// matrices), the picture's own bytes from its group or picture start code on,
// then 00 00 00 00 00 01 B7 FF.
std::vector<Bytes> self_contained_pictures(const Bytes& stream);

}  // namespace tarn::test
