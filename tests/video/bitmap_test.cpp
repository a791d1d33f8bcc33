// Snapshot bitmaps (checked by an independent reader) and the background
// picture reader.
#include "temp_dir.h"
#include "video/bitmap_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace video {
namespace {

using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// A picture whose top-left pixel is (b,g,r) = (10,20,30), bottom-right
// (200,100,50), everything else a gradient.
std::vector<std::uint8_t> TestPicture(int w, int h) {
    // The buffer is always 352 x 288 x 3 = 304,128 bytes, whatever w and h are. Rows are packed at
    // the front, w * 3 bytes each, so w * h may not exceed 352 * 288.
    std::vector<std::uint8_t> rgb(352 * 288 * 3, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = rgb.data() + (y * w + x) * 3;
            // Blue follows the column and green the row, so a swapped axis or a flipped picture
            // shows up. Columns from 256 on wrap round to 0.
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = 128;
        }
    }
    // Set after the gradient, which would otherwise overwrite both corners.
    rgb[0] = 10, rgb[1] = 20, rgb[2] = 30;
    std::uint8_t* last = rgb.data() + (w * h - 1) * 3;
    last[0] = 200, last[1] = 100, last[2] = 50;
    return rgb;
}

TEST(SnapshotBitmap, AnIndependentReaderSeesTheSizeAndColours) {
    TempDir dir;
    const auto rgb = TestPicture(352, 240);
    const std::string path = dir / "shot.bmp";
    ASSERT_TRUE(WriteSnapshotBitmap(path, rgb.data(), rgb.size(), 352, 240));
    // 352 * 240 * 3 is 253,440 bytes of pixels, plus 54 of headers. A row is 1056 bytes, already a
    // multiple of 4, so it needs no padding.
    EXPECT_EQ(ReadFileBytes(path).size(), 253494u);

    // Python's standard library only: parse the headers and read two pixels
    // by their screen position (x, y from the top).
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "assert d[:2]==b'BM'\n"
        "size,=struct.unpack_from('<I',d,2); off,=struct.unpack_from('<I',d,10)\n"
        "w,h,planes,bpp=struct.unpack_from('<iiHH',d,18)\n"
        "def px(x,y):\n"
        "  o=off+((h-1-y)*w+x)*3; return tuple(d[o+2-i] for i in range(3))\n"
        "print(size,w,h,bpp,px(0,0),px(w-1,h-1),px(5,7))\n";
    const std::string py = dir / "read.py";
    std::FILE* f = std::fopen(py.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    // The script finds row y at h - 1 - y, since the bottom row is stored first, and turns each
    // pixel's bytes round to red, green, blue. Pixel (5, 7) holds 5, 7, 128 in memory and so
    // prints as (128, 7, 5).
    const auto r = RunCommand("python3 " + py + " " + path);
    ASSERT_EQ(r.status, 0) << r.output;
    // Colours as (red, green, blue).
    EXPECT_EQ(r.output, "253494 352 240 24 (30, 20, 10) (50, 100, 200) (128, 7, 5)\n");
}

TEST(SnapshotBitmap, FfmpegReadsItToo) {
    if (!testing::HaveTool("ffmpeg"))
        GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const auto rgb = TestPicture(176, 144);
    const std::string path = dir / "small.bmp";
    ASSERT_TRUE(WriteSnapshotBitmap(path, rgb.data(), rgb.size(), 176, 144));
    // bgr24 raw output has the same byte order and top-down rows as the source buffer, so the two
    // can be compared byte for byte.
    const auto r = RunCommand("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt bgr24 " +
                              (dir / "out.raw"));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto raw = ReadFileBytes(dir / "out.raw");
    ASSERT_EQ(raw.size(), 176u * 144u * 3u);
    // Only the first 76,032 bytes of rgb are compared; the rest of that larger buffer is not part
    // of the picture.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), rgb.begin()));
}

TEST(SnapshotBitmap, NoPictureOrASizeBeyondTheBufferWritesNoFile) {
    TempDir dir;
    std::vector<std::uint8_t> rgb(352 * 288 * 3);
    EXPECT_FALSE(WriteSnapshotBitmap(dir / "a.bmp", rgb.data(), rgb.size(), 0, 0));
    // 353 x 288 needs 304,992 bytes, 864 more than the buffer holds.
    EXPECT_FALSE(WriteSnapshotBitmap(dir / "b.bmp", rgb.data(), rgb.size(), 353, 288));
    EXPECT_FALSE(WriteSnapshotBitmap(dir / "c.bmp", rgb.data(), rgb.size(), -5, 10));
    // The size is fine here; it is the folder that does not exist, so opening the file has to
    // fail.
    EXPECT_FALSE(WriteSnapshotBitmap(dir / "no/such/d.bmp", rgb.data(), rgb.size(), 2, 2));
    // Refusals must come before a file is created, or be cleaned up: even an empty file would fail
    // this.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Builds a bitmap with a 54-byte header and pixel_bytes bytes of data. The data length is
// independent of w, h and bits, so a test can make a header that claims more than the file holds.
std::vector<std::uint8_t> BitmapBytes(std::int32_t w, std::int32_t h, int bits,
                                      std::size_t pixel_bytes) {
    std::vector<std::uint8_t> b(54 + pixel_bytes, 0);
    b[0] = 'B', b[1] = 'M';
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Stores the low byte first, as bitmap headers do: 54 becomes 36 00 00 00 in hex. A
        // negative height keeps its two's complement bits through the cast.
        for (int i = 0; i < 4; ++i)
            b[at + i] = std::uint8_t(v >> (8 * i));
    };
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    for (std::size_t i = 0; i < pixel_bytes; ++i)
        b[54 + i] = std::uint8_t(i);
    return b;
}

// A row is 100 * 3 = 300 bytes, a multiple of 4, so padding plays no part. The first stored row
// begins with 0 and the last, at 49 * 300 = 14,700, with 14,700 mod 256 = 108, so an unturned
// picture would fail.
TEST(BackgroundBitmap, RowsAreTurnedTopDown) {
    // 100 x 50, 24 bits: the first stored row is the bottom one.
    const auto bytes = BitmapBytes(100, 50, 24, 100 * 50 * 3);
    BackgroundPicture pic;
    ASSERT_EQ(ParseBackgroundBitmap(bytes.data(), bytes.size(), pic), BackgroundStatus::Ok);
    EXPECT_EQ(pic.width, 100);
    EXPECT_EQ(pic.height, 50);
    EXPECT_EQ(pic.bytesPerPixel, 3);
    ASSERT_EQ(pic.rows.size(), 15000u);
    EXPECT_EQ(pic.rows[49 * 300], bytes[54]);  // bottom row first in the file
    EXPECT_EQ(pic.rows[0], bytes[54 + 49 * 300]);
}

TEST(BackgroundBitmap, HeadersThatLieAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto notBm = BitmapBytes(2, 2, 24, 12);
    notBm[0] = 'X';
    // The first row is one byte short of the 54 bytes of headers, and the third lacks a single
    // pixel byte. For the huge size, width times height does not fit in 32 bits.
    const Case cases[] = {
        {"shorter than the headers", std::vector<std::uint8_t>(53, 0)},
        {"not a bitmap", notBm},
        {"fewer pixel bytes than claimed", BitmapBytes(100, 50, 24, 100 * 50 * 3 - 1)},
        {"zero width", BitmapBytes(0, 50, 24, 100)},
        {"negative height", BitmapBytes(10, -10, 24, 300)},
        {"huge size", BitmapBytes(0x7FFFFFFF, 0x7FFFFFFF, 24, 100)},
        {"under 8 bits a pixel", BitmapBytes(8, 8, 4, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh picture for each case, so that rows being empty afterwards shows the refused
        // parse stored nothing.
        BackgroundPicture pic;
        EXPECT_EQ(ParseBackgroundBitmap(c.bytes.data(), c.bytes.size(), pic),
                  BackgroundStatus::Refused);
        EXPECT_TRUE(pic.rows.empty());
    }
}

TEST(BackgroundBitmap, AMissingFileAndAnEightBitFileAreToldApart) {
    TempDir dir;
    BackgroundPicture pic;
    // This has to come before the file is written below, because both loads use the same path.
    EXPECT_EQ(LoadBackgroundBitmap(dir / "Background.bmp", pic), BackgroundStatus::Missing);
    // 4 x 4 at one byte a pixel is 16 bytes, with rows already a multiple of 4. Eight bits is the
    // lowest depth accepted here; the 4-bit case above is refused.
    const auto bytes = BitmapBytes(4, 4, 8, 16);
    std::FILE* f = std::fopen((dir / "Background.bmp").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(LoadBackgroundBitmap(dir / "Background.bmp", pic), BackgroundStatus::Ok);
    EXPECT_EQ(pic.bytesPerPixel, 1);  // read, but not drawn
}

}  // namespace
}  // namespace video
