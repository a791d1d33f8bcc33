// The readers behind `tarn info` and `tarn decode`: movies and MPEG files
// that ffmpeg wrote, a movie laid out as the recorder writes it, and damaged
// files that must give a clear error instead of a crash or a huge allocation.
#include "bitmap_file.h"
#include "byte_source.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "recording_kind.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tarn::front;
using tarn::test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends v high byte first, the order QuickTime atoms use: 1000 goes in as 00 00 03 E8.
void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
void be16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Wraps a body in a QuickTime atom: a 32-bit size, four type letters, then the body. The size
// counts its own 8-byte header, so an empty body gives 8. type needs at least four characters, and
// its terminator is not copied.
Bytes atom(const char* type, const Bytes& body) {
    Bytes b;
    be32(b, static_cast<std::uint32_t>(body.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// Joins finished atoms in the given order, so that siblings can become the body of one parent.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A fake JPEG picture of n bytes with a start-of-frame of w x h.
Bytes fake_jpeg(std::size_t n, int w, int h) {
    // Start of image, then a frame header: marker FF C0, length 17 and 8 bits a sample.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08};
    // JPEG stores the height before the width.
    be16(j, static_cast<std::uint32_t>(h));
    be16(j, static_cast<std::uint32_t>(w));
    j.push_back(3);
    // The header takes 12 bytes and the end marker 2, so n must be at least 14; a smaller n would
    // cut into the header. The filler holds no 0xFF and so cannot be taken for a marker.
    j.resize(n - 2, 0x55);
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// A movie in the recorder's layout: mdat first, then moov with one track.
Bytes recorder_movie(const std::vector<Bytes>& pictures, std::uint32_t stco_shift = 0) {
    Bytes media;
    for (const auto& p : pictures)
        media.insert(media.end(), p.begin(), p.end());
    const auto n = static_cast<std::uint32_t>(pictures.size());
    // The 32-bit time scale and duration end at bytes 15 and 19 of the body, here and in mdhd.
    // Only their low bytes are written, so n has to stay below 256.
    Bytes mvhd(100, 0);
    mvhd[15] = 15;  // time scale
    mvhd[19] = static_cast<std::uint8_t>(n);
    Bytes mdhd(24, 0);
    mdhd[15] = 15;
    mdhd[19] = static_cast<std::uint8_t>(n);
    Bytes hdlr = {0, 0, 0, 0};
    hdlr.insert(hdlr.end(), {'m', 'h', 'l', 'r', 'v', 'i', 'd', 'e'});
    hdlr.resize(56, 0);
    Bytes tkhd(84, 0);
    // Track sizes are 16.16 fixed point, so these two bytes are the whole part: 0x0160 is 352 and,
    // below, 0x00F0 is 240.
    tkhd[76] = 0x01;
    tkhd[77] = 0x60;  // 352.0
    tkhd[80] = 0x00;
    tkhd[81] = 0xF0;  // 240.0
    Bytes desc;
    be32(desc, 0);
    be32(desc, 1);
    Bytes entry;
    // The entry's size includes this field, so it has to match the final resize to 104.
    be32(entry, 104);
    entry.insert(entry.end(), {'j', 'p', 'e', 'g', 0, 0, 0, 0, 0, 0, 0, 1});
    entry.resize(32, 0);
    be16(entry, 352);
    be16(entry, 240);
    // The compressor name is a 32-byte field that starts at byte 50: a length byte, 12 letters,
    // then zeros up to 82.
    entry.resize(50, 0);
    entry.push_back(12);
    const char* name = "Photo - JPEG";
    entry.insert(entry.end(), name, name + 12);
    entry.resize(82, 0);
    be16(entry, 24);
    be16(entry, 0xFFFF);
    entry.resize(104, 0);
    desc.insert(desc.end(), entry.begin(), entry.end());
    Bytes stsz = {0, 0, 0, 0};
    // A common sample size of 0 says that sizes differ, so one size per picture follows the count.
    be32(stsz, 0);
    be32(stsz, n);
    Bytes stco = {0, 0, 0, 0};
    be32(stco, n);
    // The first picture starts right after the 8-byte header of mdat. stco_shift moves the stored
    // offsets without moving the pictures, which lets a test make them point elsewhere.
    std::uint32_t off = 8;
    for (const auto& p : pictures) {
        be32(stsz, static_cast<std::uint32_t>(p.size()));
        be32(stco, off + stco_shift);
        off += static_cast<std::uint32_t>(p.size());
    }
    Bytes stsc = {0, 0, 0, 0, 0, 0, 0, 1};
    // One run that starts at chunk 1 and has one sample per chunk with description 1. Each stco
    // offset therefore belongs to a single picture.
    be32(stsc, 1);
    be32(stsc, 1);
    be32(stsc, 1);
    Bytes stbl =
        atom("stbl",
             cat({atom("stsd", desc), atom("stsc", stsc), atom("stsz", stsz), atom("stco", stco)}));
    Bytes minf = atom("minf", stbl);
    Bytes mdia = atom("mdia", cat({atom("mdhd", mdhd), atom("hdlr", hdlr), minf}));
    Bytes moov =
        atom("moov", cat({atom("mvhd", mvhd), atom("trak", cat({atom("tkhd", tkhd), mdia}))}));
    // The offsets count from the start of the file, so mdat has to stay first or they would all be
    // wrong.
    return cat({atom("mdat", media), moov});
}

// The container says 352 wide while the pictures say 320, so the checks can tell which of the two
// a width was read from.
TEST(MovieReader, ReadsTheRecorderLayout) {
    Bytes file = recorder_movie(
        {fake_jpeg(1000, 320, 240), fake_jpeg(2000, 320, 240), fake_jpeg(1500, 320, 240)});
    MemorySource src(file);
    ASSERT_EQ(sniff_recording(src), RecordingKind::Movie);
    MovieInfo m = read_movie(src);
    ASSERT_EQ(m.samples.size(), 3u);
    // Each offset adds the sizes before it to the mdat header: 8, then 8 + 1000, then 1008 + 2000.
    EXPECT_EQ(m.samples[0].offset, 8u);
    EXPECT_EQ(m.samples[1].offset, 1008u);
    EXPECT_EQ(m.samples[2].offset, 3008u);
    EXPECT_EQ(m.samples[2].size, 1500u);
    EXPECT_EQ(m.media_time_scale, 15u);
    EXPECT_EQ(m.media_duration, 3u);
    EXPECT_EQ(m.codec, "jpeg");
    EXPECT_EQ(m.compressor, "Photo - JPEG");
    EXPECT_EQ(m.width, 352);
    EXPECT_DOUBLE_EQ(m.track_height, 240.0);
    // The atom's own size, header included: 1000 + 2000 + 1500 + 8.
    EXPECT_EQ(m.mdat_size, 4508u);
    auto first = std::span<const std::uint8_t>(file).subspan(8, 1000);
    auto size = jpeg_frame_size(first);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 320);
    EXPECT_EQ(size->height, 240);
}

TEST(MovieReader, ReadsAMovieThatFfmpegWrote) {
    TempDir dir;
    const std::string path = dir.file("clip.mov");
    ASSERT_TRUE(tarn::test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15",
                                    "-frames:v", "4", "-c:v", "mjpeg", "-f", "mov", path}));
    FileSource src(path);
    ASSERT_EQ(sniff_recording(src), RecordingKind::Movie);
    MovieInfo m = read_movie(src);
    ASSERT_EQ(m.samples.size(), 4u);
    Bytes file = tarn::test::read_file(path);
    for (const auto& s : m.samples) {
        // Stops the test before the checks below could index past the end of the file's bytes.
        ASSERT_LE(s.offset + s.size, file.size());
        // FF D8 at the offset and D9 at the last byte show that offset and size together frame one
        // whole JPEG picture.
        EXPECT_EQ(file[s.offset], 0xFF);
        EXPECT_EQ(file[s.offset + 1], 0xD8);
        EXPECT_EQ(file[s.offset + s.size - 1], 0xD9);
    }
    auto size = jpeg_frame_size(
        std::span<const std::uint8_t>(file).subspan(m.samples[0].offset, m.samples[0].size));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 176);
    EXPECT_EQ(size->height, 144);
}

// Each case must end in a MovieError whose text contains the given reason. An exception of another
// type is not caught here and fails the test.
TEST(MovieReader, DamagedFilesGiveAReason) {
    Bytes good = recorder_movie({fake_jpeg(100, 8, 8), fake_jpeg(120, 8, 8)});
    // Eight zero bytes stand where the mdat header would be, followed by a picture and no moov.
    Bytes unfinished(8, 0);
    Bytes pic = fake_jpeg(100, 8, 8);
    unfinished.insert(unfinished.end(), pic.begin(), pic.end());
    Bytes oversized = good;
    oversized[0] = 0x7F;  // mdat claims far more than the file
    // moov is the last atom, so taking 30 bytes off the end leaves its size reaching past the
    // file.
    Bytes truncated(good.begin(), good.end() - 30);
    Bytes lying_count = good;
    // The stsz entry count sits 8 bytes into its body; claim a million entries.
    for (std::size_t i = 0; i + 4 < lying_count.size(); ++i) {
        // i is at the type letters, so the body starts at i + 4 and the count at i + 12. The bytes
        // 00 0F 42 40 are 1,000,000.
        if (std::memcmp(&lying_count[i], "stsz", 4) == 0) {
            lying_count[i + 12] = 0x00;
            lying_count[i + 13] = 0x0F;
            lying_count[i + 14] = 0x42;
            lying_count[i + 15] = 0x40;
        }
    }
    // In the offsets case the shift of 1 << 20 puts the picture at 1,048,584, far beyond a file of
    // a few hundred bytes.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"unfinished recording", unfinished, "not finished"},
        {"atom larger than the file", oversized, "impossible size"},
        {"truncated movie atom", truncated, "impossible size"},
        {"more table entries than bytes", lying_count, "more entries"},
        {"offsets beyond the file", recorder_movie({fake_jpeg(100, 8, 8)}, 1u << 20), "beyond"},
        {"too short", Bytes{0, 0, 0}, "too short"},
    };
    for (const auto& c : cases) {
        MemorySource src(c.bytes);
        try {
            read_movie(src);
            // Reached only when read_movie returns without throwing.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const MovieError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// The first file is a bare video stream, and -g 1 makes each of its pictures intra. The second is
// multiplexed with B pictures turned off by -bf 0, so its intra and predicted pictures must add up
// to all six.
TEST(MpegScan, CountsWhatFfmpegEncoded) {
    TempDir dir;
    const std::string es = dir.file("v.mpg"), ps = dir.file("s.mpg");
    ASSERT_TRUE(
        tarn::test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-frames:v", "6",
                            "-c:v", "mpeg1video", "-g", "1", "-f", "mpeg1video", es}));
    ASSERT_TRUE(
        tarn::test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-frames:v", "6",
                            "-c:v", "mpeg1video", "-bf", "0", "-f", "mpeg", ps}));
    FileSource a(es), b(ps);
    ASSERT_EQ(sniff_recording(a), RecordingKind::Mpeg);
    MpegInfo ea = scan_mpeg(a);
    EXPECT_FALSE(ea.system_stream);
    EXPECT_EQ(ea.width, 352);
    EXPECT_EQ(ea.height, 288);
    EXPECT_DOUBLE_EQ(ea.frame_rate, 25.0);
    EXPECT_EQ(ea.pictures, 6);
    EXPECT_EQ(ea.intra, 6);
    MpegInfo sb = scan_mpeg(b);
    EXPECT_TRUE(sb.system_stream);
    EXPECT_EQ(sb.width, 176);
    EXPECT_EQ(sb.pictures, 6);
    EXPECT_EQ(sb.intra + sb.predicted, 6);
    EXPECT_GT(sb.video_packets, 0);
}

TEST(MpegScan, StartCodesAcrossReadBoundariesCountOnce) {
    // A sequence header, then picture start codes placed around the 64 KiB
    // read size so each one straddles or touches a boundary.
    Bytes b = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    // The first four placements overlap, and the later writes leave one code, at 65536. The one at
    // 131069 survives with its last byte on the boundary at 131072.
    std::vector<std::size_t> at = {65533, 65534, 65535, 65536, 131069, 131072};
    // The filler is not zero, so it cannot extend or form a start code by itself.
    b.resize(140000, 0x11);
    for (std::size_t p : at) {
        b[p] = 0;
        b[p + 1] = 0;
        b[p + 2] = 1;
        b[p + 3] = 0;
        b[p + 4] = 0x00;
        b[p + 5] = 0x08;  // intra
    }
    // Overlapping placements destroy some codes; count what survives.
    long expected = 0;
    for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) {
            ++expected;
            // Skips the code just counted so that its final 0 cannot also open the next one. The
            // code at 131072 begins with the last byte of the one at 131069, so it is not counted
            // and expected ends at 2.
            i += 3;
        }
    }
    MemorySource src(b);
    MpegInfo m = scan_mpeg(src);
    // Only the total is compared: the code at 131069 has had its picture type byte overwritten by
    // the next placement.
    EXPECT_EQ(m.pictures, expected);
    // These come from the header bytes 16 00 F0 13: twelve bits 0x160 are 352, twelve bits 0x0F0
    // are 240, and the low half of 0x13 is rate code 3.
    EXPECT_EQ(m.width, 352);
    EXPECT_EQ(m.height, 240);
    EXPECT_EQ(m.rate_code, 3);
}

TEST(Bitmap, RoundTripsOddWidthsAndReadsUnpaddedSnapshots) {
    TempDir dir;
    RgbPicture pic;
    pic.width = 5;  // 15-byte rows: padded to 16 on disk
    pic.height = 3;
    for (int i = 0; i < 45; ++i)
        pic.bgr.push_back(static_cast<std::uint8_t>(i * 5));
    write_bmp(dir.file("a.bmp"), pic);
    // 54 bytes of headers and three padded rows. The padding must be gone again in the picture
    // read back below.
    EXPECT_EQ(tarn::test::read_file(dir.file("a.bmp")).size(), 54u + 16 * 3);
    RgbPicture back = read_bmp(dir.file("a.bmp"));
    EXPECT_EQ(back.bgr, pic.bgr);

    // The recorder's snapshot layout: rows bottom-up with no padding at all.
    Bytes snap = {'B', 'M'};
    // Header numbers are little-endian and small here, so setting the low byte of each is enough.
    // Without padding the file has 45 pixel bytes, where padded rows would take 48.
    snap.resize(54, 0);
    snap[10] = 54;
    snap[14] = 40;
    snap[18] = 5;
    snap[22] = 3;
    snap[26] = 1;
    snap[28] = 24;
    for (int y = 2; y >= 0; --y) {
        snap.insert(snap.end(), pic.bgr.begin() + y * 15, pic.bgr.begin() + y * 15 + 15);
    }
    tarn::test::write_file(dir.file("snap.bmp"), snap);
    EXPECT_EQ(read_bmp(dir.file("snap.bmp")).bgr, pic.bgr);
    // And ffmpeg reads what we write.
    EXPECT_TRUE(tarn::test::ffmpeg({"-i", dir.file("a.bmp"), "-f", "null", "-"}));

    // A top-down height of -2^31 has no positive size: refused, not negated
    // into overflow (a fuzzer's find).
    Bytes lying = snap;
    // The height is the four bytes from 22, low byte first, so 00 00 00 80 is 0x80000000, which is
    // -2^31 as a signed number.
    lying[22] = lying[23] = lying[24] = 0;
    lying[25] = 0x80;
    tarn::test::write_file(dir.file("lying.bmp"), lying);
    EXPECT_THROW(read_bmp(dir.file("lying.bmp")), std::runtime_error);
}

}  // namespace

namespace {

TEST(MovieReader, RecoversThePicturesOfAnUnfinishedRecording) {
    // What a killed recording leaves: 8 zero bytes, whole pictures, and the
    // start of one more that was cut off.
    Bytes a = fake_jpeg(300, 8, 8), b = fake_jpeg(500, 8, 8), cut = fake_jpeg(400, 8, 8);
    // A stray end marker inside a picture's header data is not a boundary.
    b[40] = 0xFF;
    // Taking this marker for the end would make the second picture 42 bytes long instead of 500.
    b[41] = 0xD9;
    Bytes file(8, 0);
    file.insert(file.end(), a.begin(), a.end());
    file.insert(file.end(), b.begin(), b.end());
    // Only 200 of its 400 bytes are kept, so this picture has no end marker and must not be
    // listed.
    file.insert(file.end(), cut.begin(), cut.begin() + 200);
    MemorySource src(file);
    // The strict reader still refuses the file; recovery happens only through
    // read_movie_or_recover.
    EXPECT_THROW(read_movie(src), MovieError);
    MovieInfo m = read_movie_or_recover(src);
    EXPECT_TRUE(m.recovered);
    ASSERT_EQ(m.samples.size(), 2u);
    EXPECT_EQ(m.samples[0].offset, 8u);
    EXPECT_EQ(m.samples[0].size, 300u);
    // The second picture begins where the first ends: 8 + 300.
    EXPECT_EQ(m.samples[1].offset, 308u);
    EXPECT_EQ(m.samples[1].size, 500u);
    // A finished movie reads as before.
    Bytes done = recorder_movie({a, b});
    MemorySource finished(done);
    EXPECT_FALSE(read_movie_or_recover(finished).recovered);
}

}  // namespace
