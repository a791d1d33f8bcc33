// 24-bit Windows bitmaps, the kit's picture file format: the decode command
// writes them and the tests read them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::front {

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // top row first, rows packed, blue-green-red

    // {r, g, b} of one pixel.
    std::uint32_t rgb_at(int x, int y) const;
};

// Writes a bottom-up 24-bit bitmap; rows are padded to 4 bytes as readers
// expect. Throws std::runtime_error on failure.
void write_bmp(const std::string& path, const RgbPicture& picture);

// Reads an uncompressed 24-bit bitmap, bottom-up or top-down, padded or not
// (the recorder's snapshots have no row padding). Throws on anything else.
RgbPicture read_bmp(const std::string& path);

}  // namespace tarn::front
