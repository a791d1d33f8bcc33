// 24-bit Windows bitmaps: the snapshot writer, and the reader of the
// background picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace video {

inline constexpr std::size_t kBitmapHeadersSize = 54;

// The snapshot file: bottom-up rows, blue-green-red, no row padding.
// rgb holds width x height top-down packed pixels. False (and no file) when
// the size does not fit rgbSize or the file cannot be written.
bool WriteSnapshotBitmap(const std::string& path, const std::uint8_t* rgb, std::size_t rgbSize,
                         int width, int height);

struct BackgroundPicture {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::vector<std::uint8_t> rows;  // top-down, packed
};

enum class BackgroundStatus {
    Missing,  // no such file: the caller paints blue
    Refused,  // the headers do not describe the bytes that follow them
    Ok,       // rows filled; drawn only when bytesPerPixel is 3
};

// Rows are read packed, straight after the 54 header bytes; the pixel-data
// offset of the header is not used.
BackgroundStatus ParseBackgroundBitmap(const std::uint8_t* data, std::size_t size,
                                       BackgroundPicture& out);
BackgroundStatus LoadBackgroundBitmap(const std::string& path, BackgroundPicture& out);

}  // namespace video
