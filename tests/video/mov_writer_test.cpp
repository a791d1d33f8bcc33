// CMovWriter: the movie layout byte for byte, the sizes of its atoms, and
// a recording whose file cannot be created.
#include "video/mov_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace video {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// The expected file, written out field by field from the format's listing.
class Expect {
  public:
    // Numbers are stored high byte first: 0x119C becomes 00 00 11 9C.
    Expect& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(std::uint8_t(v >> s));
        return *this;
    }
    Expect& u16(std::uint32_t v) {
        b.push_back(std::uint8_t(v >> 8));
        b.push_back(std::uint8_t(v));
        return *this;
    }
    Expect& tag(const char* t) {
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    Expect& atom(std::uint32_t size, const char* t) { return u32(size).tag(t); }
    Expect& zero(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // A length byte comes first and no terminator follows. "Photo - JPEG" takes 1 + 12 bytes, and
    // the 19 zeros after it in the listing fill a field of 32.
    Expect& str(const char* s) {
        b.push_back(std::uint8_t(std::strlen(s)));
        b.insert(b.end(), s, s + std::strlen(s));
        return *this;
    }
    // The identity matrix, 36 bytes. Its last column has 30 fraction bits instead of 16, so 1.0 is
    // 0x40000000 there and 0x10000 elsewhere.
    Expect& matrix() {
        return u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000000);
    }
    std::vector<std::uint8_t> b;
};

std::vector<std::uint8_t> ExpectedMovieAtom(const std::vector<std::uint32_t>& sizes,
                                            std::uint32_t t) {
    const std::uint32_t n = static_cast<std::uint32_t>(sizes.size());
    Expect e;
    // Each picture adds 8 bytes, 4 in stsz and 4 in stco, and every enclosing atom grows by the
    // same 8 * n. The fixed part is 8 + 108 + 580 + 24 = 720, the header plus mvhd, trak and udta.
    e.atom(720 + 8 * n, "moov");
    // The time scale is 15 units a second and each picture lasts one unit, so the duration equals
    // n: three pictures last 3/15 of a second.
    e.atom(108, "mvhd").u32(0).u32(t).u32(t).u32(15).u32(n).u32(0x10000).u16(0xFF).zero(10);
    e.matrix().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(2);
    e.atom(580 + 8 * n, "trak");
    e.atom(92, "tkhd").u32(0xFF).u32(t).u32(t).u32(1).u32(0).u32(n).zero(8);
    // Width and height have 16 fraction bits: 0x0160 is 352 and 0x00F0 is 240, the same size the
    // stsd entry gives as plain numbers.
    e.u16(0).u16(0).u16(0).u16(0).matrix().u32(0x01600000).u32(0x00F00000);
    e.atom(36, "edts").atom(28, "elst").u32(0).u32(1).u32(n).u32(0).u32(0x10000);
    e.atom(444 + 8 * n, "mdia");
    e.atom(32, "mdhd").u32(0).u32(t).u32(t).u32(15).u32(n).u16(0).u16(0);
    e.atom(64, "hdlr").u32(0).tag("mhlr").tag("vide").tag("appl").u32(0).u32(0x0001001F);
    e.str("Apple Video Media Handler").zero(6);
    e.atom(340 + 8 * n, "minf");
    e.atom(16, "vmhd").u32(1).u16(0x40).u16(0x8000);
    e.atom(64, "hdlr").u32(0).tag("dhlr").tag("alis").tag("appl").u32(0).u32(0x00010023);
    e.str("Apple Alias Data Handler").zero(7);
    e.atom(36, "dinf").atom(28, "dref").u32(0).u32(1).atom(12, "alis").u32(1);
    // The fixed part is the header and five tables: 8 + 120 + 24 + 28 + 20 + 16 = 216. A field
    // added to one table changes this size and those of minf, mdia, trak and moov.
    e.atom(216 + 8 * n, "stbl");
    e.atom(120, "stsd").u32(0).u32(1);
    e.atom(104, "jpeg").zero(6).u16(1).u16(0).u16(0x66).tag("appl").u32(0).u32(0x200);
    e.u16(352).u16(240).u32(0x480000).u32(0x480000).u32(0).u16(1);
    e.str("Photo - JPEG").zero(19).u16(24).u16(0xFFFF).zero(2);
    e.atom(12, "prjp").u32(2).zero(4);
    e.atom(24, "stts").u32(0).u32(1).u32(n).u32(1);
    // One entry puts one picture in each chunk, which is why stco below needs an offset for every
    // picture.
    e.atom(28, "stsc").u32(0).u32(1).u32(1).u32(1).u32(1);
    // The zero before the count means there is no common size, so a list of single sizes follows.
    e.atom(20 + 4 * n, "stsz").u32(0).u32(0).u32(n);
    for (auto s : sizes)
        e.u32(s);
    e.atom(16 + 4 * n, "stco").u32(0).u32(n);
    // Offsets count from the start of the file, and the first picture follows the 8 bytes of the
    // mdat header. Sizes 1000, 2000 and 1500 give 8, 1008 and 3008.
    std::uint32_t off = 8;
    for (auto s : sizes) {
        e.u32(off);
        off += s;
    }
    // 8 + 12 + 4 bytes: the last zero word ends the list and belongs to udta's size, the exception
    // CheckAtoms allows for.
    e.atom(24, "udta").atom(12, "WLOC").u16(91).u16(32).u32(0);
    return e.b;
}

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Walks the atoms between begin and end, checking that every container's
// size is 8 plus its children's; returns the types seen.
void CheckAtoms(const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end,
                std::multiset<std::string>& seen) {
    // Only atoms made purely of other atoms are listed. stsd and dref hold atoms too, but behind a
    // version and a count, so walking them from byte 8 would misread those fields as an atom.
    static const std::set<std::string> containers = {"moov", "trak", "edts", "mdia",
                                                     "minf", "dinf", "stbl", "udta"};
    std::size_t at = begin;
    while (at + 8 <= end) {
        const std::uint32_t size = Be32(b, at);
        if (size == 0)
            break;  // the zero word that ends a user data list
        const std::string type(b.begin() + at + 4, b.begin() + at + 8);
        // A size below 8 couldn't cover the atom's own header, and the walk would go on from
        // inside it.
        ASSERT_GE(size, 8u) << type;
        ASSERT_LE(at + size, end) << type;
        seen.insert(type);
        if (containers.count(type)) {
            std::size_t children = 0;
            std::size_t c = at + 8;
            while (c + 8 <= at + size && Be32(b, c) != 0) {
                children += Be32(b, c);
                c += Be32(b, c);
            }
            // The user data list ends with a zero word of its own.
            EXPECT_EQ(size, (type == "udta" ? 12 : 8) + children) << type;
            CheckAtoms(b, at + 8, at + size, seen);
        }
        at += size;
    }
}

TEST(MovWriter, ThreePicturesGiveTheListedFileByteForByte) {
    TempDir dir;
    CMovWriter movie;
    // A fixed time makes the creation and modification fields predictable, which a comparison of
    // the whole file needs.
    movie.SetTime(0x12345678);
    EXPECT_EQ(movie.Open(dir / "cam1"), 1);
    EXPECT_EQ(movie.FileName(), dir / "cam1.mov");
    std::vector<std::uint8_t> pictures;
    for (std::uint32_t size : {1000u, 2000u, 1500u}) {
        std::vector<std::uint8_t> pic(size);
        for (std::uint32_t i = 0; i < size; ++i)
            pic[i] = std::uint8_t(size + i * 7);
        EXPECT_EQ(movie.AddFrame(pic.data(), size), size);
        pictures.insert(pictures.end(), pic.begin(), pic.end());
    }
    EXPECT_EQ(movie.FrameCount(), 3);
    movie.Finish();
    EXPECT_FALSE(movie.IsOpen());

    std::vector<std::uint8_t> expected = {0, 0, 0x11, 0x9C, 'm', 'd', 'a', 't'};  // 4508
    expected.insert(expected.end(), pictures.begin(), pictures.end());
    const auto moov = ExpectedMovieAtom({1000, 2000, 1500}, 0x12345678);
    expected.insert(expected.end(), moov.begin(), moov.end());
    const auto file = ReadFileBytes(dir / "cam1.mov");
    // The mdat header, 1000 + 2000 + 1500 picture bytes, and a moov of 720 + 8 * 3 = 744.
    ASSERT_EQ(file.size(), 8u + 4500u + 744u);
    EXPECT_EQ(file, expected);

    std::multiset<std::string> seen;
    CheckAtoms(file, 0, file.size(), seen);
    // One hdlr sits in mdia and the other deeper, in minf, so a count of two also shows that the
    // walk went down that far.
    EXPECT_EQ(seen.count("hdlr"), 2u);
    EXPECT_EQ(seen.count("stco"), 1u);
}

TEST(MovWriter, OpenThenFinishGivesAnEmptyMovieOf728Bytes) {
    TempDir dir;
    CMovWriter movie;
    // A time set to zero is written as zero and not replaced by the current time.
    movie.SetTime(0);
    movie.Open(dir / "empty");
    movie.Finish();
    const auto file = ReadFileBytes(dir / "empty.mov");
    ASSERT_EQ(file.size(), 728u);
    std::vector<std::uint8_t> expected = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
    const auto moov = ExpectedMovieAtom({}, 0);
    expected.insert(expected.end(), moov.begin(), moov.end());
    EXPECT_EQ(file, expected);
}

TEST(MovWriter, PicturesReachTheFileAsTheyArriveAndTheWriterIsReusable) {
    TempDir dir;
    CMovWriter movie;
    movie.Open(dir / "live");
    const std::vector<std::uint8_t> pic(321, 0xAB);
    movie.AddFrame(pic.data(), 321);
    // Before Finish the pictures are already on disk behind the 8 bytes kept
    // for the media data header.
    EXPECT_EQ(ReadFileBytes(dir / "live.mov").size(), 8u + 321u);
    movie.Finish();

    movie.Open(dir / "second");
    movie.Finish();
    EXPECT_EQ(ReadFileBytes(dir / "second.mov").size(), 728u);
    // The 728 here is not the empty movie's size: it is a moov of 720 + 8 for one picture. Opening
    // the second movie has left the first file whole.
    EXPECT_EQ(ReadFileBytes(dir / "live.mov").size(), 8u + 321u + 728u);

    // A default time is the time of writing in seconds since 1904.
    const auto file = ReadFileBytes(dir / "second.mov");
    // Skips the mdat header, the moov header, the mvhd header and the version word, 28 bytes in
    // all. This holds only for a movie without pictures, where moov starts at 8.
    const std::uint32_t t = Be32(file, 8 + 8 + 8 + 4);  // mvhd creation time
    EXPECT_GT(t, 3600000000u);                          // after 2018
}

TEST(MovWriter, AFileThatCannotBeCreatedWritesNothing) {
    TempDir dir;
    CMovWriter movie;
    // Open returns 1 here as well, so IsOpen is what tells a caller that there is no file.
    EXPECT_EQ(movie.Open(dir / "no-such-folder/cam"), 1);
    EXPECT_FALSE(movie.IsOpen());
    const std::uint8_t pic[4] = {1, 2, 3, 4};
    EXPECT_EQ(movie.AddFrame(pic, 4), 0);
    // Finish has to cope with a writer that never got a file, and must not create the folder or
    // the movie late.
    movie.Finish();
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST(MovWriter, ALongBaseNameIsKeptWhole) {
    TempDir dir;
    const std::string base = dir / std::string(120, 'n');
    CMovWriter movie;
    movie.Open(base);
    movie.Finish();
    EXPECT_TRUE(std::filesystem::exists(base + ".mov"));
}

}  // namespace
}  // namespace video
