/*
 * Converts pictures between memory, where rows are packed and run from the top, and 24-bit bitmap
 * files, whose rows usually run from the bottom and are padded. write_bmp builds the complete file
 * in memory before it opens the path, so a picture it rejects leaves an existing file alone.
 * read_bmp loads everything, checks the header and then tells padded from packed rows by the
 * number of bytes left. Rejected input is thrown as std::runtime_error with the path in its text.
 */
#include "bitmap_file.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tarn::front {
namespace {

// Bitmap fields are little-endian, so the low byte goes first: 0x1234 is stored as 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// The position is not checked, so x and y must lie inside the picture. At width 352, pixel (10, 1)
// starts at byte (352 + 10) * 3 = 1086. The result is 0xRRGGBB.
std::uint32_t RgbPicture::rgb_at(int x, int y) const {
    const std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void write_bmp(const std::string& path, const RgbPicture& picture) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bgr.size() < static_cast<std::size_t>(picture.width) * picture.height * 3) {
        throw std::runtime_error("no picture to write to " + path);
    }
    const std::uint32_t row = static_cast<std::uint32_t>(picture.width) * 3;
    // Rounds up to a multiple of 4: a 10-pixel row of 30 bytes becomes 32.
    const std::uint32_t padded = (row + 3) & ~3u;
    const std::uint32_t image = padded * static_cast<std::uint32_t>(picture.height);
    std::vector<std::uint8_t> out;
    out.reserve(54 + image);
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + image);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(picture.width));
    put32(out, static_cast<std::uint32_t>(picture.height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, image);
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    for (int y = picture.height - 1; y >= 0; --y) {
        const std::uint8_t* src = picture.bgr.data() + static_cast<std::size_t>(y) * row;
        out.insert(out.end(), src, src + row);
        out.insert(out.end(), padded - row, 0);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    // The flush brings out write errors still held in the buffer. The deleter drops the result of
    // fclose, so a full disk could otherwise go unnoticed.
    if (!f || std::fwrite(out.data(), 1, out.size(), f.get()) != out.size() ||
        std::fflush(f.get()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

RgbPicture read_bmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    // With 54 bytes present, the fixed header offsets read below are all within the buffer.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        throw std::runtime_error(path + ": not a bitmap");
    std::uint32_t offset = le32(&b[10]);
    auto width = static_cast<std::int32_t>(le32(&b[18]));
    auto height = static_cast<std::int32_t>(le32(&b[22]));
    if (le16(&b[28]) != 24 || le32(&b[30]) != 0) {
        throw std::runtime_error(path + ": not an uncompressed 24-bit bitmap");
    }
    bool top_down = height < 0;
    // The most negative height has no positive counterpart; refuse it before
    // negating rather than overflow.
    if (top_down && height != INT32_MIN)
        height = -height;
    // This also catches INT32_MIN, which was left negative above.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        throw std::runtime_error(path + ": impossible picture size");
    }
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t packed = row * static_cast<std::size_t>(height);
    const std::size_t padded = ((row + 3) & ~std::size_t{3}) * static_cast<std::size_t>(height);
    std::size_t stride;
    // Testing offset first keeps the unsigned subtraction from wrapping. A 10 x 10 picture needs
    // 320 bytes padded or 300 packed. The check comes before the resize, so a false size cannot
    // ask for more memory than the file backs up.
    if (offset <= b.size() && b.size() - offset >= padded) {
        stride = (row + 3) & ~std::size_t{3};
    } else if (offset <= b.size() && b.size() - offset >= packed) {
        stride = row;
    } else {
        throw std::runtime_error(path + ": pixel data is short");
    }
    // A file that holds exactly the packed size was written without padding.
    if (b.size() - offset == packed)
        stride = row;
    RgbPicture pic;
    pic.width = width;
    pic.height = height;
    pic.bgr.resize(packed);
    for (int y = 0; y < height; ++y) {
        int src_row = top_down ? y : height - 1 - y;
        const std::uint8_t* src = b.data() + offset + static_cast<std::size_t>(src_row) * stride;
        std::copy(src, src + row, pic.bgr.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
    return pic;
}

}  // namespace tarn::front
