/*
 * Plays movies through the picture API and checks which pictures come back, in what order and with
 * which result codes. Each test gives a handle three file callbacks, over a real file or a block
 * of memory, and calls jpeg_file_init before asking for pictures. The movies come from the fixture
 * builder, from ffmpeg, or from the builder's bytes with headers or pictures altered. Decoded
 * pictures are compared with TurboJPEG's decode of the same JPEG, while failed calls are checked
 * for outputs left as they were pre-filled.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "fixtures.h"
#include "tarnpic/jpeg_api.h"

namespace tarnpic {
namespace {

using test::Bytes;
using test::MemoryFile;

constexpr std::size_t kFrameBytes = TARNPIC_MAX_WIDTH * TARNPIC_MAX_HEIGHT * 3;

// The video control's file functions, over a real file.
int file_get_byte(void* file) {
    return std::fgetc(static_cast<FILE*>(file));
}
int file_read(void* buffer, int size, int count, void* file) {
    return static_cast<int>(std::fread(buffer, static_cast<std::size_t>(size),
                                       static_cast<std::size_t>(count), static_cast<FILE*>(file)));
}
// fseek returns 0 on success, but the callback has to report the new position, so ftell follows;
// memory_seek does the same.
int file_seek(void* file, int offset, int origin) {
    auto* f = static_cast<FILE*>(file);
    std::fseek(f, offset, origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET);
    return static_cast<int>(std::ftell(f));
}

TarnpicHandle playback_handle() {
    return jpeg_init(test::memory_get_byte, test::memory_read, test::memory_seek, nullptr);
}

struct Frame {
    int result = 0;
    std::int32_t width = -1, height = -1;
    Bytes rgb = Bytes(kFrameBytes, 0xA5);
};

Frame next_picture(TarnpicHandle handle, void* file) {
    Frame f;
    f.result = jpeg_decode(handle, file, nullptr, &f.width, &f.height, f.rgb.data());
    return f;
}

void expect_picture(const Frame& frame, const Bytes& jpeg, int width, int height) {
    ASSERT_EQ(frame.result, TARNPIC_OK);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.height, height);
    const auto ref = test::turbojpeg_decode(jpeg, width, height);
    EXPECT_TRUE(std::equal(ref.bgr.begin(), ref.bgr.end(), frame.rgb.begin()));
}

// Built once and shared by the tests. The three sizes differ, so a picture skipped or played out
// of order shows in its width; kThreeSizes must list them in the same order.
const std::vector<Bytes>& three_pictures() {
    static const std::vector<Bytes> pictures = {test::turbojpeg_picture(352, 240, 1),
                                                test::turbojpeg_picture(176, 144, 2),
                                                test::turbojpeg_picture(320, 240, 3)};
    return pictures;
}

struct Size {
    int width, height;
};
const Size kThreeSizes[] = {{352, 240}, {176, 144}, {320, 240}};

TEST(MoviePlayback, ReadsTheKitsMovieFilePictureByPicture) {
    test::TempDir dir;
    const auto path = dir.path() / "clip.mov";
    const Bytes movie = test::kit_movie(three_pictures());
    test::write_file(path, movie);
    // ffprobe agrees this is a one-track movie of three pictures at 15 a second.
    const std::string probe =
        test::tool_output("ffprobe", {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,nb_read_frames,r_frame_rate", "-of",
                                      "csv=p=0", path.string()});
    // ffprobe prints fields in its own order, not the order asked for: codec, frame rate, then the
    // frames it counted. The rate comes from a time scale of 15 with one unit per picture.
    EXPECT_EQ(probe, "mjpeg,15/1,3\n");

    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const TarnpicHandle handle = jpeg_init(file_get_byte, file_read, file_seek, nullptr);
    ASSERT_EQ(jpeg_file_init(handle, file), TARNPIC_OK);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        expect_picture(next_picture(handle, file), three_pictures()[static_cast<std::size_t>(i)],
                       kThreeSizes[i].width, kThreeSizes[i].height);
    }
    const Frame after = next_picture(handle, file);
    EXPECT_EQ(after.result, TARNPIC_END_OF_MOVIE);
    EXPECT_EQ(after.width, -1);
    EXPECT_EQ(after.rgb[0], 0xA5);

    // Playing again restarts at the first picture; after the end the handle
    // has no live source.
    ASSERT_EQ(jpeg_file_init(handle, file), TARNPIC_OK);
    expect_picture(next_picture(handle, file), three_pictures()[0], 352, 240);
    EXPECT_EQ(jpeg_file_exit(handle), TARNPIC_OK);
    EXPECT_EQ(next_picture(handle, file).result, TARNPIC_BAD_ARGUMENT);
    std::fclose(file);
}

// A movie muxed by ffmpeg: its own table layout (several pictures a chunk,
// the movie atom first or last) must read back the same pictures.
TEST(MoviePlayback, ReadsMoviesThatFfmpegWrote) {
    test::TempDir dir;
    // With +faststart ffmpeg moves the movie atom to the front, so a reader meets the tables
    // before the pictures; the second round leaves it at the end and overwrites the same files.
    for (const char* flags : {"+faststart", "-faststart"}) {
        SCOPED_TRACE(flags);
        const auto path = dir.path() / "ffmpeg.mov";
        ASSERT_TRUE(test::run_tool(
            "ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=15", "-frames:v", "20",
                       "-c:v", "mjpeg", "-q:v", "4", "-movflags", flags, path.string()}));
        // The pictures themselves, as ffmpeg cut them apart.
        const auto pictures_path = dir.path() / "pictures.mjpeg";
        ASSERT_TRUE(test::run_tool("ffmpeg", {"-i", path.string(), "-c:v", "copy", "-f", "mjpeg",
                                              pictures_path.string()}));
        const Bytes stream = test::read_file(pictures_path);

        MemoryFile file{test::read_file(path)};
        const TarnpicHandle handle = playback_handle();
        ASSERT_EQ(jpeg_file_init(handle, &file), TARNPIC_OK);
        std::size_t start = 0;
        int count = 0;
        for (Frame f = next_picture(handle, &file); f.result != TARNPIC_END_OF_MOVIE;
             f = next_picture(handle, &file), ++count) {
            ASSERT_EQ(f.result, TARNPIC_OK) << "picture " << count;
            // Each picture in the copy ends at its end-of-image marker.
            std::size_t end = start + 2;
            // Inside coded picture data JPEG writes a 0xFF byte as FF 00, so FF D9 there can be
            // only the marker. The search begins 2 bytes in, past the start marker, and end + 2
            // below takes the end marker along.
            while (end + 1 < stream.size() && !(stream[end] == 0xFF && stream[end + 1] == 0xD9)) {
                ++end;
            }
            const Bytes jpeg(stream.begin() + static_cast<std::ptrdiff_t>(start),
                             stream.begin() + static_cast<std::ptrdiff_t>(end + 2));
            expect_picture(f, jpeg, 176, 144);
            start = end + 2;
        }
        EXPECT_EQ(count, 20);
    }
}

struct LieCase {
    const char* what;
    std::function<void(Bytes&)> lie;
};

TEST(MoviePlayback, LyingHeadersAreRefused) {
    using test::atom_offset;
    using test::put_be32;
    // Field positions follow from kit_movie, counted from an atom's size field. In 'stsz' the
    // common size is at 12, the count at 16 and the entries from 20, so 24 is the second picture's
    // size; in 'stco' the count is at 12 and 20 is the second offset. Cutting 10 bytes off the end
    // reaches just 'udta', so the tables stay whole and the stated size alone gives the damage
    // away.
    const LieCase cases[] = {
        {"empty file", [](Bytes& m) { m.clear(); }},
        {"no movie atom", [](Bytes& m) { m.resize(atom_offset(m, "moov")); }},
        {"movie atom cut short", [](Bytes& m) { m.resize(m.size() - 10); }},
        {"media data larger than the file", [](Bytes& m) { put_be32(m, 0, 0x7FFFFFF0); }},
        {"movie atom larger than the file",
         [](Bytes& m) { put_be32(m, atom_offset(m, "moov"), 0xFFFFFFF0); }},
        {"atom size below its header", [](Bytes& m) { put_be32(m, atom_offset(m, "moov"), 4); }},
        {"64-bit size past the end",
         [](Bytes& m) {
             // A 32-bit size of 1 means the real size follows the type as 64 bits. Setting its
             // upper half is enough: whatever picture bytes form the lower half, the total is
             // beyond the file.
             const auto at = atom_offset(m, "mdat");
             put_be32(m, at, 1);
             put_be32(m, at + 8, 0xFFFFFFFF);
         }},
        {"size count beyond its atom",
         [](Bytes& m) { put_be32(m, atom_offset(m, "stsz") + 16, 0x40000000); }},
        {"absurd count of equal sizes",
         [](Bytes& m) {
             // A nonzero common size replaces the table of entries, so the atom's own length no
             // longer limits the count: here 4294967295 pictures of 1000 bytes each.
             put_be32(m, atom_offset(m, "stsz") + 12, 1000);
             put_be32(m, atom_offset(m, "stsz") + 16, 0xFFFFFFFF);
         }},
        {"equal sizes whose total overflows",
         [](Bytes& m) {
             // The product is 2^64 - 2^33 + 1, which overflows 32-bit and signed 64-bit
             // arithmetic, so a wrapped total could look small or negative.
             put_be32(m, atom_offset(m, "stsz") + 12, 0xFFFFFFFF);
             put_be32(m, atom_offset(m, "stsz") + 16, 0xFFFFFFFF);
         }},
        {"offset count beyond its atom",
         [](Bytes& m) { put_be32(m, atom_offset(m, "stco") + 12, 0xFFFFFFFF); }},
        {"picture offset past the end",
         [](Bytes& m) { put_be32(m, atom_offset(m, "stco") + 20, 0x7FFFFF00); }},
        {"picture size past the end",
         [](Bytes& m) { put_be32(m, atom_offset(m, "stsz") + 24, 0x7FFFFF00); }},
        {"chunk-run count beyond its atom",
         [](Bytes& m) { put_be32(m, atom_offset(m, "stsc") + 12, 0x10000000); }},
        {"child larger than its parent",
         [](Bytes& m) { put_be32(m, atom_offset(m, "stbl"), 0x00100000); }},
        {"no sample tables", [](Bytes& m) { m[atom_offset(m, "stco") + 4] = 'x'; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file{test::kit_movie(three_pictures())};
        c.lie(file.data);
        const TarnpicHandle handle = playback_handle();
        EXPECT_EQ(jpeg_file_init(handle, &file), TARNPIC_BAD_MOVIE);
        // Decoding after a refused init must fail too; which code it gives is left open.
        const Frame f = next_picture(handle, &file);
        EXPECT_NE(f.result, TARNPIC_OK);
        EXPECT_EQ(f.width, -1);
    }
}

// A picture whose bytes are damaged is reported and passed over; the others play.
TEST(MoviePlayback, ADamagedPictureIsSkipped) {
    MemoryFile file{test::kit_movie(three_pictures())};
    const std::size_t second = 8 + three_pictures()[0].size();
    // Keeps the 2-byte start marker and overwrites the 198 bytes after it, where the JPEG's
    // headers begin. The atoms and tables are untouched, so the third picture can still be found
    // at its offset.
    std::fill(file.data.begin() + static_cast<std::ptrdiff_t>(second + 2),
              file.data.begin() + static_cast<std::ptrdiff_t>(second + 200), 0xFF);
    const TarnpicHandle handle = playback_handle();
    ASSERT_EQ(jpeg_file_init(handle, &file), TARNPIC_OK);
    expect_picture(next_picture(handle, &file), three_pictures()[0], 352, 240);
    const Frame damaged = next_picture(handle, &file);
    EXPECT_EQ(damaged.result, TARNPIC_BAD_PICTURE);
    EXPECT_EQ(damaged.rgb[0], 0xA5);
    expect_picture(next_picture(handle, &file), three_pictures()[2], 320, 240);
    EXPECT_EQ(next_picture(handle, &file).result, TARNPIC_END_OF_MOVIE);
}

// A recording that was never finished has 8 zero bytes where the media data
// header belongs and maybe no movie atom: its complete pictures still play.
TEST(MoviePlayback, AnUnfinishedRecordingStillPlays) {
    const auto& pictures = three_pictures();
    Bytes unfinished(8, 0);
    for (const auto& p : pictures) {
        unfinished.insert(unfinished.end(), p.begin(), p.end());
    }
    Bytes header_only = test::kit_movie(pictures);
    // This wipes the 'mdat' header alone, so the pictures are followed by the movie atom's bytes,
    // which must not count as a fourth picture.
    std::fill(header_only.begin(), header_only.begin() + 8, 0);
    struct Case {
        const char* what;
        Bytes file;
        int pictures;
    };
    // The counts are of complete pictures: cutting 100 bytes spoils just the last, which is left
    // out without an error, so the end follows the second. Unlike the empty file in
    // LyingHeadersAreRefused, 8 zero bytes are accepted even with no picture.
    const Case cases[] = {
        {"pictures only", unfinished, 3},
        {"last picture cut short", Bytes(unfinished.begin(), unfinished.end() - 100), 2},
        {"movie atom written, header not", header_only, 3},
        {"no picture yet", Bytes(8, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file{c.file};
        const TarnpicHandle handle = playback_handle();
        ASSERT_EQ(jpeg_file_init(handle, &file), TARNPIC_OK);
        for (int i = 0; i < c.pictures; ++i) {
            expect_picture(next_picture(handle, &file), pictures[static_cast<std::size_t>(i)],
                           kThreeSizes[i].width, kThreeSizes[i].height);
        }
        EXPECT_EQ(next_picture(handle, &file).result, TARNPIC_END_OF_MOVIE);
    }
}

TEST(MoviePlayback, AnEmptyRecordingHasNoPictures) {
    MemoryFile file{test::kit_movie({})};
    // An 8-byte 'mdat' header plus 720 + 8 * 0 for the movie atom: the size and offset tables are
    // there with no entries, and that must open as a valid movie.
    ASSERT_EQ(file.data.size(), 728U);
    const TarnpicHandle handle = playback_handle();
    ASSERT_EQ(jpeg_file_init(handle, &file), TARNPIC_OK);
    EXPECT_EQ(next_picture(handle, &file).result, TARNPIC_END_OF_MOVIE);
}

}  // namespace
}  // namespace tarnpic
