/*
 * Writes a packed 24-bit picture as a bitmap file and reads a background bitmap back into packed
 * top-down rows. Both directions flip the row order, since the file stores the bottom row first
 * and memory the top row first. Loading reads the whole file into memory, then
 * ParseBackgroundBitmap checks the headers against the byte count before anything is copied.
 */
#include "video/bitmap_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace video {
namespace {

void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

struct FileCloser {
    // The result of fclose is dropped here, so a writer has to flush and check for itself.
    // unique_ptr skips the deleter for a null pointer, so a failed fopen needs no special case.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Large enough for any background a control window could want; bounds what a
// damaged file can make us allocate.
constexpr int kMaxBackgroundSide = 8192;
// Leaves room for the largest 24-bit picture: 8192 * 8192 * 3 + 54 = 201,326,646 bytes.
constexpr long kMaxBackgroundFile = 256L * 1024 * 1024;

}  // namespace

bool WriteSnapshotBitmap(const std::string& path, const std::uint8_t* rgb, std::size_t rgbSize,
                         int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t image = row * static_cast<std::size_t>(height);
    // Dividing back shows whether the multiplication wrapped; a wrapped product could pass the
    // rgbSize test and let the row copies run past the buffer.
    if (image / row != static_cast<std::size_t>(height) || image > rgbSize)
        return false;

    std::uint8_t head[kBitmapHeadersSize] = {};
    head[0] = 'B';
    head[1] = 'M';
    // For a 2 x 2 picture a row is 6 bytes and the image 12, so the file size field holds 66.
    PutLe32(head + 2, static_cast<std::uint32_t>(image + kBitmapHeadersSize));
    PutLe32(head + 10, kBitmapHeadersSize);
    PutLe32(head + 14, 40);
    PutLe32(head + 18, static_cast<std::uint32_t>(width));
    // A positive height marks the rows as bottom-up, which is why the copy below reverses them.
    PutLe32(head + 22, static_cast<std::uint32_t>(height));
    PutLe16(head + 26, 1);
    PutLe16(head + 28, 24);
    PutLe32(head + 34, static_cast<std::uint32_t>(image));

    std::vector<std::uint8_t> pixels(image);
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(height - 1 - y) * row,
                    rgb + static_cast<std::size_t>(y) * row, row);
    }

    FilePtr f(std::fopen(path.c_str(), "w+b"));
    if (!f)
        return false;
    const bool ok = std::fwrite(head, 1, sizeof head, f.get()) == sizeof head &&
                    std::fwrite(pixels.data(), 1, image, f.get()) == image;
    // Flushing brings out write errors still hidden in the stdio buffer. It stands first so that
    // it runs even when a write already failed.
    return std::fflush(f.get()) == 0 && ok;
}

BackgroundStatus ParseBackgroundBitmap(const std::uint8_t* data, std::size_t size,
                                       BackgroundPicture& out) {
    // The size test must come first: an empty file arrives here with size 0 and no byte to look
    // at.
    if (size < kBitmapHeadersSize || data[0] != 'B' || data[1] != 'M') {
        return BackgroundStatus::Refused;
    }
    const auto width = static_cast<std::int32_t>(Le32(data + 18));
    const auto height = static_cast<std::int32_t>(Le32(data + 22));
    const int bitCount = Le16(data + 28);
    const int bytesPerPixel = bitCount / 8;
    // Read as signed, a negative height (a top-down bitmap) is refused. Depths under 8 bits give
    // zero bytes per pixel and are refused too, while 24 gives 3.
    if (width <= 0 || height <= 0 || width > kMaxBackgroundSide || height > kMaxBackgroundSide ||
        bytesPerPixel <= 0) {
        return BackgroundStatus::Refused;
    }
    const std::size_t row =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
    const std::size_t image = row * static_cast<std::size_t>(height);
    // The subtraction cannot wrap, because size was checked to be at least 54. Extra bytes after
    // the image are accepted. Up to here out is untouched, so a refused picture leaves the
    // caller's old one as it was.
    if (size - kBitmapHeadersSize < image)
        return BackgroundStatus::Refused;

    out.width = width;
    out.height = height;
    out.bytesPerPixel = bytesPerPixel;
    out.rows.resize(image);
    const std::uint8_t* pixels = data + kBitmapHeadersSize;
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.rows.data() + static_cast<std::size_t>(y) * row,
                    pixels + static_cast<std::size_t>(height - 1 - y) * row, row);
    }
    return BackgroundStatus::Ok;
}

BackgroundStatus LoadBackgroundBitmap(const std::string& path, BackgroundPicture& out) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return BackgroundStatus::Missing;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return BackgroundStatus::Refused;
    // ftell gives -1 on failure, so the sign is tested before the value becomes an allocation
    // size.
    const long size = std::ftell(f.get());
    if (size < 0 || size > kMaxBackgroundFile)
        return BackgroundStatus::Refused;
    std::rewind(f.get());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        return BackgroundStatus::Refused;
    }
    return ParseBackgroundBitmap(bytes.data(), bytes.size(), out);
}

}  // namespace video
