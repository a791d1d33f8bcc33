/*
 * Turns a drawn surface into an image file, taking BMP or PNG from the extension of the path. Each
 * encoder builds the complete file in a byte vector and then hands it to one shared writer. BMP
 * fields and deflate block headers use the little-endian helpers, while PNG fields use the
 * big-endian one. Pixels are stored uncompressed in both formats, so no compression library is
 * involved.
 */
#include "platform/image_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace tarn::platform {
namespace {

// Low byte first; bits above the lower 16 are dropped, so 0x12345 is stored as 45 23.
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// High byte first, as PNG and the zlib checksum need: shifts of 24, 16, 8 and 0 turn 0x0102 into
// 00 00 01 02.
void put32be(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<std::uint8_t>(x >> s));
}

// Writes to a temporary name and renames, so a failure leaves no partial file.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Lies in the same directory as the target, so the rename stays within one file system.
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Forces buffered bytes out now, so that a full disk shows in the stream state before the
        // rename.
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        std::filesystem::remove(tmp, ec);
    return !ec;
}

// Passing an earlier result as crc continues that checksum, since the inversion at the start
// undoes the one at the end.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    // Built once, on the first call. Entry i is what eight single-bit steps make of byte i, so the
    // loop below needs one lookup per byte.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The length counts the data alone, but the checksum covers type and data, hence start is taken
// after the length is written. An empty chunk takes 12 bytes: length, type and checksum.
void png_chunk(std::vector<std::uint8_t>& out, const char type[5],
               const std::vector<std::uint8_t>& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    // Four characters: the fifth is the string's terminating zero and does not belong in the
    // chunk.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32be(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

bool write_bmp(const Surface& s, const std::string& path) {
    if (s.width() <= 0 || s.height() <= 0)
        return false;
    // BMP rows are padded to a multiple of four bytes: width 3 needs 9 bytes and gets (9 + 3) & ~3
    // = 12, while width 4 needs exactly 12 and stays there.
    const std::uint32_t row = (static_cast<std::uint32_t>(s.width()) * 3 + 3) & ~3u;
    const std::uint32_t image = row * static_cast<std::uint32_t>(s.height());
    std::vector<std::uint8_t> b;
    b.reserve(54 + image);
    b.push_back('B');
    b.push_back('M');
    // The pixel data starts at 54, after a 14-byte file header and a 40-byte info header.
    put32(b, 54 + image);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(s.width()));
    put32(b, static_cast<std::uint32_t>(s.height()));  // positive: rows bottom up
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, image);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (int y = s.height() - 1; y >= 0; --y) {
        for (int x = 0; x < s.width(); ++x) {
            COLORREF c = s.GetPixel(x, y);
            // BMP stores blue first, the reverse of the order used for PNG.
            b.push_back(GetBValue(c));
            b.push_back(GetGValue(c));
            b.push_back(GetRValue(c));
        }
        // For width 3 this counts from 9 to 12 and adds three zero bytes.
        for (std::uint32_t pad = static_cast<std::uint32_t>(s.width()) * 3; pad < row; ++pad)
            b.push_back(0);
    }
    return write_file(path, b);
}

bool write_png(const Surface& s, const std::string& path) {
    if (s.width() <= 0 || s.height() <= 0)
        return false;
    // Raw scanlines: filter byte 0, then RGB.
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(s.height()) *
                (1 + static_cast<std::size_t>(s.width()) * 3));
    for (int y = 0; y < s.height(); ++y) {
        raw.push_back(0);
        for (int x = 0; x < s.width(); ++x) {
            COLORREF c = s.GetPixel(x, y);
            raw.push_back(GetRValue(c));
            raw.push_back(GetGValue(c));
            raw.push_back(GetBValue(c));
        }
    }
    // A zlib stream of stored (uncompressed) deflate blocks.
    std::vector<std::uint8_t> z{0x78, 0x01};
    std::size_t pos = 0;
    // A stored block has a 16-bit length, so the data is cut at 65535 bytes: 100000 bytes become
    // blocks of 65535 and 34465.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // The lowest bit marks the final block; the zero bits above it mean stored.
        z.push_back(last ? 1 : 0);
        put16(z, static_cast<std::uint32_t>(n));
        // The length is repeated with its bits inverted as a check: 5 is followed by 0xFFFA.
        put16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the raw scanlines, not over the block headers. The modulus keeps both sums
    // below 65536, so they can be packed into one 32-bit value.
    std::uint32_t a = 1, b2 = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b2 = (b2 + a) % 65521;
    }
    put32be(z, (b2 << 16) | a);

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(s.width()));
    put32be(ihdr, static_cast<std::uint32_t>(s.height()));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    // The order matters: readers expect IHDR first and IEND last.
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return write_file(path, out);
}

bool write_image(const Surface& s, const std::string& path) {
    // Compared in lower case, so "A.PNG" works too. A path with another extension, or none,
    // returns false and writes nothing.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".bmp")
        return write_bmp(s, path);
    if (ext == ".png")
        return write_png(s, path);
    return false;
}

}  // namespace tarn::platform
