// What a peer or a file can make the kit allocate: a reply line that never
// ends, a frame length that lies, movie tables and bitmap headers that lie.
// Each is refused clearly, with no allocation anywhere near what it claims.
#include "allocation_watch.h"
#include "reliability_support.h"

#include "bitmap_file.h"  // tools/: tarn info and tarn decode
#include "byte_source.h"
#include "memory_source.h"  // tests/video/
#include "movie_reader.h"
#include "tarnpic/jpeg_api.h"
#include "video/bitmap_file.h"
#include "video/data.h"
#include "video/frame_format.h"
#include "video/video_ctrl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tarn::reliability {
namespace {

// Hands the controls, the frame store, the movie readers and the bitmap readers input that lies
// about its size, then checks that it is refused and that the largest allocation seen meanwhile
// stays under a bound. The byte helpers patch single fields of otherwise plausible files, so the
// false claim is what gets refused. Where a stream or file is built first, the AllocationWatch
// starts only afterwards, which keeps the test's own buffers out of the measurement.
constexpr std::size_t kOneMiB = std::size_t{1} << 20;

// A file that cannot be opened gives an empty vector, not an error, which is why SetUp checks the
// size before it searches the bytes.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
// Movie atoms store numbers most significant byte first. Writes in place, so at + 4 must not pass
// the end of b.
void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A device whose answer to START is a line that never ends.
TEST(Limits, AReplyLineWithoutAnEndIsRefusedByBothControls) {
    ShortLimits limits;
    for (const char* which : {"device control", "video control"}) {
        SCOPED_TRACE(which);
        const std::string address = RandomLoopbackAddress();
        BarePeer peer([](const std::string&) {
            return BarePeer::Step{std::string(4096, 'A'), false, true};
        });
        ASSERT_TRUE(peer.Listen(address));
        AllocationWatch watch;
        Clock::duration took{};
        if (std::string(which) == "device control") {
            DeviceControl ctrl;
            took = Timed([&] { ctrl.Login(address, "demo", "demo"); });
            EXPECT_EQ(ctrl.Call("GetLoginLevel").as_i2(), 3) << "no login without an answer";
            ctrl.Call("Close");
        } else {
            video::CVideoCtrl ctrl;
            ctrl.SetUserName("demo");
            ctrl.SetPassWord("demo");
            took = Timed([&] { ctrl.SetServerIP(address); });
            EXPECT_FALSE(ctrl.IsStarted());
            Pump(200ms);
            ctrl.Close();
        }
        EXPECT_LT(took, kCallBound);
        // Shows that the peer sent more than one permitted line; with less, the limit would not
        // have been put to the test.
        EXPECT_GT(peer.BytesFlooded(), pf::CArchive::kMaxLineLength);
        // The line grows by doubling up to the limit, no further.
        EXPECT_LE(watch.largest(), 4 * pf::CArchive::kMaxLineLength);
    }
}

// Frame headers whose length claims more than any frame may hold, or more
// than the connection then brings.
TEST(Limits, AFrameLengthThatLiesQueuesNothing) {
    struct Case {
        const char* name;
        std::uint32_t length;
        std::size_t data_sent;
    };
    for (const Case& c : {Case{"length near 4 GiB", 0xFFFFFFF0u, 200000},
                          Case{"just over the largest frame", video::kMaxFrameLength + 1, 70000},
                          Case{"more than the stream brings", 50000, 1000}}) {
        SCOPED_TRACE(c.name);
        video::FrameHeader header = video::MakeValidFrameHeader('1', 100);
        header.length = c.length;
        const auto encoded = video::EncodeFrameHeader(header);
        std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
        bytes.resize(bytes.size() + c.data_sent, 0x5A);
        video::testing::MemorySource src(std::move(bytes), {1000, 5000, 30000});
        AllocationWatch watch;
        video::CData store;
        // Stops when ReceiveStep returns false, and after 400 steps at the latest, so a store that
        // keeps asking for more cannot hang the test.
        for (int step = 0; step < 400 && store.ReceiveStep(src); ++step) {
        }
        EXPECT_EQ(store.QueuedCount(), 0u);
        // Leaves room for a buffer of one largest frame, but not for the nearly 4 GiB the first
        // case claims.
        EXPECT_LT(watch.largest(), 2 * video::kMaxFrameLength);
    }
}

// A movie recorded by the kit whose sample tables then claim a billion
// entries: every reader of movies refuses it without allocating for them.
class LyingMovie : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* src = std::getenv("TARN_SOURCE_DIR");
        ASSERT_TRUE(src);
        auto bytes = ReadBytes(std::string(src) + "/fuzz/corpus/tarnpic_movie/three_pictures.mov");
        ASSERT_GT(bytes.size(), 100u);
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t stsz = text.find("stsz");
        const std::size_t stco = text.find("stco");
        ASSERT_NE(stsz, std::string::npos);
        ASSERT_NE(stco, std::string::npos);
        sizes_lie_ = bytes;
        // The position found is that of the type tag: the tag, version with flags, and common
        // sample size, 4 bytes each, come before the count. 0x3FFFFFFF entries of 4 bytes are
        // 4294967292 bytes, just under 4 GiB, so the size does not wrap in 32 bits.
        PutBe32(sizes_lie_, stsz + 12, 0x3FFFFFFF);  // sample count
        offsets_lie_ = bytes;
        // The chunk offset table has no common size field, so its count sits 4 bytes nearer the
        // tag.
        PutBe32(offsets_lie_, stco + 8, 0x3FFFFFFF);  // chunk count
    }
    TempDir dir_;
    std::vector<std::uint8_t> sizes_lie_, offsets_lie_;
};

// The three callbacks get back as f the FILE pointer given to jpeg_file_init. End of file comes
// out as EOF, which is negative and so distinct from the bytes 0 to 255.
int GetByte(void* f) {
    return std::fgetc(static_cast<std::FILE*>(f));
}
// Returns whole items, not bytes: with 10 bytes left, size 4 and count 3 give 2. Negative
// arguments are turned away first, since the cast to size_t would make them huge.
int ReadItems(void* buffer, int size, int count, void* f) {
    if (size <= 0 || count <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, static_cast<std::size_t>(size),
                                       static_cast<std::size_t>(count),
                                       static_cast<std::FILE*>(f)));
}
// Unlike fseek, answers with the new position from the start of the file, or -1 when the seek
// fails.
int SeekTo(void* f, int offset, int origin) {
    auto* file = static_cast<std::FILE*>(f);
    if (std::fseek(file, offset, origin) != 0)
        return -1;
    return static_cast<int>(std::ftell(file));
}

TEST_F(LyingMovie, IsRefusedByTarnpicTarnInfoAndPlayback) {
    for (const auto* movie : {&sizes_lie_, &offsets_lie_}) {
        SCOPED_TRACE(movie == &sizes_lie_ ? "sample sizes" : "chunk offsets");
        const std::string path = dir_ / "lying.mov";
        WriteBytes(path, *movie);
        AllocationWatch watch;
        {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_TRUE(f);
            const TarnpicHandle h = jpeg_init(GetByte, ReadItems, SeekTo, nullptr);
            EXPECT_EQ(jpeg_file_init(h, f), TARNPIC_BAD_MOVIE);
            jpeg_file_exit(h);
            std::fclose(f);
        }
        {
            front::MemorySource src(*movie);
            EXPECT_THROW(front::read_movie(src), front::MovieError);
        }
        {
            video::CVideoCtrl player;
            player.MoveWindow(176, 144);
            // Playback may refuse by throwing or by returning; either is accepted, and the picture
            // count below decides.
            try {
                player.PlayStart(path);
            } catch (const std::exception&) {
            }
            Pump(100ms);
            EXPECT_EQ(player.PicturesShown(), 0u);
            player.PlayStop();
        }
        EXPECT_LT(watch.largest(), 4 * kOneMiB);
    }
}

// Bitmap headers whose sizes describe far more pixels than follow them.
TEST(Limits, ABitmapHeaderThatLiesIsRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t width, height;
    };
    // 60000 by 60000 pixels need 10.8 billion bytes. 0x80000000 is -2147483648 as a signed width.
    // 0x40000001 times 4 is 0x100000004, which keeps only 4 in 32 bits and would seem to fit the
    // file.
    for (const Case& c : {Case{"huge", 60000, 60000}, Case{"negative", 0x80000000u, 16},
                          Case{"product wraps", 0x40000001u, 4}, Case{"one short", 4, 4}}) {
        SCOPED_TRACE(c.name);
        // A 4 by 4 picture at 24 bits needs 4 rows of 12 bytes, 48 in all, so 47 leaves the last
        // case one byte short.
        std::vector<std::uint8_t> bmp(video::kBitmapHeadersSize + 47, 0);
        bmp[0] = 'B';
        bmp[1] = 'M';
        PutLe32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
        PutLe32(bmp, 10, 54);
        PutLe32(bmp, 14, 40);
        PutLe32(bmp, 18, c.width);
        PutLe32(bmp, 22, c.height);
        bmp[26] = 1;
        bmp[28] = 24;
        const std::string path = dir / "Background.bmp";
        WriteBytes(path, bmp);
        AllocationWatch watch;
        video::BackgroundPicture picture;
        EXPECT_EQ(video::LoadBackgroundBitmap(path, picture), video::BackgroundStatus::Refused);
        EXPECT_THROW(front::read_bmp(path), std::runtime_error);
        EXPECT_LT(watch.largest(), kOneMiB);
    }
}

}  // namespace
}  // namespace tarn::reliability
