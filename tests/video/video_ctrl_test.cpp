// The control's frame handling without a device: decoding and painting
// records made by ffmpeg, recording them, snapshots, the background and
// the playback names.
#include "video/video_ctrl.h"
#include "temp_dir.h"

#include "platform/event_loop.h"
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace video {
namespace {

namespace pf = tarn::platform;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// Builds a record as the control receives it. An MPEG record also carries the trailer behind its
// data, so the buffer from MakeFrameRecord must have room past the length it was asked for.
FrameRecordPtr RecordOf(char type, const std::vector<std::uint8_t>& data) {
    auto header = MakeValidFrameHeader(type, static_cast<std::uint32_t>(data.size()));
    auto r = MakeFrameRecord(header);
    std::copy(data.begin(), data.end(), r->data.begin());
    if (type == kFrameTypeMpeg) {
        std::copy(kMpegFrameTrailer.begin(), kMpegFrameTrailer.end(),
                  r->data.begin() + data.size());
        // The header length counts the trailer too: 500 bytes of MPEG data give 508, while a JPEG
        // record keeps the plain data size.
        r->header.length += 8;
    }
    return r;
}

// One picture made by ffmpeg: a solid colour, as a JPEG or as a one-picture
// MPEG-1 sequence.
std::vector<std::uint8_t> Encoded(const TempDir& dir, const std::string& colour, const char* kind) {
    // The file is named after colour and kind, so pictures of several colours can share one
    // folder, and -y lets a repeated one be overwritten.
    const std::string out = dir / (colour + "." + kind);
    const std::string codec = std::string(kind) == "jpg" ? "-f image2 -c:v mjpeg -q:v 2"
                                                         : "-f mpeg1video -c:v mpeg1video -q:v 2";
    const auto r = RunCommand("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                              ":size=352x240 -frames:v 1 " + codec + " " + out);
    // ASSERT_EQ needs a function returning void, so a failed ffmpeg run is reported here and the
    // function still returns whatever the file holds.
    EXPECT_EQ(r.status, 0) << r.output;
    return ReadFileBytes(out);
}

// Gives each test a control with live decoders, a 320 x 240 window and an empty folder, but no
// device. Tests then hand records straight to DecodeAndShow or RecordFrame.
class VideoCtrlFrames : public ::testing::Test {
  protected:
    // A skip raised here also skips the test body. The last two parts of the server address come
    // from the process id, so test processes running side by side tend to use different ones: id
    // 1234 gives 234 and 1 + 4 = 5.
    void SetUp() override {
        if (!testing::HaveTool("ffmpeg"))
            GTEST_SKIP() << "no ffmpeg";
        // The depth belongs to the screen and not to the control. The Background fixture picks 24,
        // so this one has to set its own.
        pf::Screen::set_depth(32);
        ctrl_.MoveWindow(320, 240);
        // The decoders are made by SetServerIP before it connects; nothing
        // listens on this loopback address, so it connects to nothing.
        EXPECT_FALSE(ctrl_.SetServerIP("127.254." + std::to_string(::getpid() % 250) + "." +
                                       std::to_string(1 + ::getpid() / 250 % 250)));
    }
    CVideoCtrl ctrl_;
    TempDir dir_;
};

TEST_F(VideoCtrlFrames, JpegAndMpegFramesAreDecodedAndStretchedToTheClientSize) {
    auto red = RecordOf('1', Encoded(dir_, "red", "jpg"));
    ctrl_.DecodeAndShow(red.get());
    EXPECT_EQ(ctrl_.PictureWidth(), 352);
    EXPECT_EQ(ctrl_.PictureHeight(), 240);
    const pf::Surface& s = ctrl_.GetSurface();
    // Both codecs are lossy, so colours are compared with limits instead of exact values.
    const pf::COLORREF c = s.GetPixel(160, 120);
    EXPECT_GT(pf::GetRValue(c), 200);
    EXPECT_LT(pf::GetGValue(c), 40);
    EXPECT_GT(pf::GetRValue(s.GetPixel(319, 239)), 200);  // stretched to the corner

    auto blue = RecordOf('0', Encoded(dir_, "blue", "mpg"));
    ctrl_.DecodeAndShow(blue.get());
    // The blue picture replaces the red one, which shows that the MPEG record went through its own
    // decoder and was painted.
    EXPECT_GT(pf::GetBValue(ctrl_.GetSurface().GetPixel(10, 10)), 200);
    EXPECT_EQ(ctrl_.PicturesShown(), 2u);

    // Undecodable JPEG data leaves the previous picture on screen.
    auto broken = RecordOf('1', {0xFF, 0xD8, 0xFF, 0x00, 0x12});
    ctrl_.DecodeAndShow(broken.get());
    EXPECT_EQ(ctrl_.PicturesShown(), 2u);
    EXPECT_GT(pf::GetBValue(ctrl_.GetSurface().GetPixel(10, 10)), 200);
    EXPECT_EQ(ctrl_.PictureWidth(), 352);
}

// The red starts at picture row 286. Stretched to 243 rows that lands at 286 * 243 / 288 = 241,
// below the last window row, 239. Stretched to 240 it would land at 238 and show.
TEST_F(VideoCtrlFrames, ThePictureIsStretchedThreeRowsPastTheBottomOfTheWindow) {
    // Blue with its two bottom rows red: stretched to 240 + 3 rows, the red
    // rows fall below a 240-row window.
    const std::string out = dir_ / "bottom.jpg";
    // The yuvj444p format keeps a colour sample for every pixel, so subsampling does not blend the
    // red rows with the blue ones above.
    const auto made = RunCommand(
        "ffmpeg -v error -y -f lavfi -i "
        "color=c=blue:size=352x288,drawbox=y=286:w=352:h=2:color=red:t=fill -frames:v 1 "
        "-pix_fmt yuvj444p -q:v 1 " +
        out);
    ASSERT_EQ(made.status, 0) << made.output;
    auto frame = RecordOf('1', ReadFileBytes(out));
    ctrl_.DecodeAndShow(frame.get());
    ASSERT_EQ(ctrl_.PictureHeight(), 288);
    const pf::Surface& s = ctrl_.GetSurface();
    EXPECT_EQ(s.height(), 240);
    for (int x : {0, 160, 319}) {
        // Window row 239 comes from about picture row 283, which shares an 8-row JPEG block with
        // the red rows. The limits leave room for the ringing this causes.
        EXPECT_LT(pf::GetRValue(s.GetPixel(x, 239)), 90) << x;
        EXPECT_GT(pf::GetBValue(s.GetPixel(x, 239)), 160) << x;
    }
    // The picture's own last rows are red: the window shows its top 240 of 243.
    EXPECT_GT(ctrl_.RgbFrame()[(287 * 352 + 10) * 3 + 2], 200);
}

// The first recorded frame settles the format, here MPEG, and so the extension. Each frame is
// written with eight zero bytes where its trailer was: 500 + 8 + 700 + 8 = 1216 bytes.
TEST_F(VideoCtrlFrames, MpegRecordingIsTheFramesWithZeroStuffing) {
    std::vector<std::uint8_t> a(500), b(700);
    // The two fills start at different values, so swapped or shifted frames would not compare
    // equal.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = std::uint8_t(i + 1);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = std::uint8_t(i + 3);
    ctrl_.StartSaveImage(dir_ / "rec");
    auto fa = RecordOf('0', a);
    auto fb = RecordOf('0', b);
    auto jpeg = RecordOf('1', {1, 2, 3});
    ctrl_.RecordFrame(*fa);
    ctrl_.RecordFrame(*jpeg);  // the other format: left out
    ctrl_.RecordFrame(*fb);
    ctrl_.StopSaveImage();
    std::vector<std::uint8_t> expected = a;
    expected.insert(expected.end(), 8, 0);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), 8, 0);
    EXPECT_EQ(ReadFileBytes(dir_ / "rec.mpg"), expected);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rec.mov"));
}

// StartSaveImage only notes the name. The file is made when a frame arrives, since the extension
// depends on that frame's type.
TEST_F(VideoCtrlFrames, StartAndStopWithoutFramesCreatesNoFile) {
    ctrl_.StartSaveImage(dir_ / "nothing");
    ctrl_.StopSaveImage();
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(VideoCtrlFrames, StartSaveImageWhileRecordingFinishesTheFirstFile) {
    auto jpeg = RecordOf('1', Encoded(dir_, "green", "jpg"));
    auto mpeg = RecordOf('0', {0, 0, 1, 0xB3});
    ctrl_.StartSaveImage(dir_ / "first");
    ctrl_.RecordFrame(*jpeg);
    ctrl_.RecordFrame(*mpeg);  // the other format: left out
    // There is no StopSaveImage before this call, so the second start has to complete first.mov
    // itself; its full size is checked below.
    ctrl_.StartSaveImage(dir_ / "second");
    ctrl_.RecordFrame(*jpeg);
    ctrl_.RecordFrame(*jpeg);
    ctrl_.StopSaveImage();
    const auto first = ReadFileBytes(dir_ / "first.mov");
    const auto second = ReadFileBytes(dir_ / "second.mov");
    // The movie has 728 bytes of fixed size, and each frame adds its own length plus 8. With a
    // 1000-byte JPEG the first file would be 1736 bytes and the second, with two frames, 2744.
    EXPECT_EQ(first.size(), 8 + jpeg->length() + 720 + 8);
    EXPECT_EQ(second.size(), 8 + 2 * jpeg->length() + 720 + 16);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "first.mpg"));
}

// The parent folders do not exist and must not be created. As the file is opened at the first
// frame, the failure shows there and not in StartSaveImage; the later frame and the stop must then
// do nothing.
TEST_F(VideoCtrlFrames, ARecordingWhoseFileCannotBeCreatedIsDropped) {
    auto jpeg = RecordOf('1', {1, 2, 3});
    ctrl_.StartSaveImage(dir_ / "missing/folder/rec");
    ctrl_.RecordFrame(*jpeg);
    EXPECT_FALSE(ctrl_.IsRecording());
    ctrl_.RecordFrame(*jpeg);
    ctrl_.StopSaveImage();
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The request stays pending across frames that fail to decode and is used up by the first picture
// that is shown.
TEST_F(VideoCtrlFrames, ASnapshotWaitsForTheFirstPictureThenHasItsSize) {
    const std::string shot = dir_ / "shot.bmp";
    ctrl_.SaveSinglePicture(shot);
    auto broken = RecordOf('1', {1, 2, 3});
    ctrl_.DecodeAndShow(broken.get());  // nothing decoded yet: nothing to save
    EXPECT_FALSE(std::filesystem::exists(shot));
    auto red = RecordOf('1', Encoded(dir_, "red", "jpg"));
    ctrl_.DecodeAndShow(red.get());
    ASSERT_TRUE(std::filesystem::exists(shot));
    // 54 header bytes plus 352 * 240 * 3 = 253440 bytes of pixels. A row is 1056 bytes, already a
    // multiple of 4, so row padding would not change the size.
    EXPECT_EQ(std::filesystem::file_size(shot), 253494u);
    std::filesystem::remove(shot);
    ctrl_.DecodeAndShow(red.get());  // one request, one file
    EXPECT_FALSE(std::filesystem::exists(shot));
}

// Switches between playback and live decoding on one control. The picture count is never reset on
// the way, so it runs from 2 after the movie to 5 at the end.
TEST_F(VideoCtrlFrames, AfterPlaybackLiveFramesDecodeAgain) {
    auto jpeg = RecordOf('1', Encoded(dir_, "yellow", "jpg"));
    const auto cyan = Encoded(dir_, "cyan", "mpg");
    auto mpeg = RecordOf('0', cyan);
    // Both recordings use the same base name. The type of their first frame keeps them apart, as
    // clip.mov and clip.mpg.
    ctrl_.StartSaveImage(dir_ / "clip");
    ctrl_.RecordFrame(*jpeg);
    ctrl_.RecordFrame(*jpeg);
    ctrl_.StopSaveImage();
    ctrl_.StartSaveImage(dir_ / "clip");
    ctrl_.RecordFrame(*mpeg);
    ctrl_.StopSaveImage();

    // A movie plays through a handle of its own; PlayStop brings back a live one.
    ASSERT_TRUE(ctrl_.PlayStart(dir_ / "clip.mov"));
    ctrl_.ConsumeFrame();
    ctrl_.ConsumeFrame();
    ctrl_.ConsumeFrame();  // past the end: nothing more to show
    // Three calls on a movie of two frames show two pictures; the third neither repeats the last
    // frame nor starts over.
    EXPECT_EQ(ctrl_.PicturesShown(), 2u);
    EXPECT_TRUE(ctrl_.PlayStop());
    ctrl_.DecodeAndShow(jpeg.get());
    EXPECT_EQ(ctrl_.PicturesShown(), 3u);

    // A new session while an MPEG file plays ends the playback first, so the
    // live stream that replaces the playing one decodes live frames.
    ASSERT_TRUE(ctrl_.PlayStart(dir_ / "clip.mpg"));
    ctrl_.ConsumeFrame();
    EXPECT_EQ(ctrl_.PicturesShown(), 4u);
    // The connection fails, but playback must be over by then all the same.
    EXPECT_FALSE(ctrl_.SetServerIP("127.254.0.1"));
    EXPECT_FALSE(ctrl_.IsPlaying());
    auto live = RecordOf('0', cyan);  // recording turned the other's end code into stuffing
    ctrl_.DecodeAndShow(live.get());
    EXPECT_EQ(ctrl_.PicturesShown(), 5u);
    // Cyan has high green and blue and low red, so the yellow JPEG cannot pass for it. The clip
    // just played is cyan too, which is why the count of 5 is needed as well.
    const pf::COLORREF c = ctrl_.GetSurface().GetPixel(50, 50);
    EXPECT_GT(pf::GetGValue(c), 200);
    EXPECT_GT(pf::GetBValue(c), 200);
    EXPECT_LT(pf::GetRValue(c), 60);
}

// Refusal has two forms: a name without a known extension returns false, while a good name whose
// file is missing throws. Neither may leave the control playing. PlayStop with nothing playing
// counts as success.
TEST(VideoCtrlPlayback, NamesWithoutALowerCaseMpgOrMovAreRefused) {
    CVideoCtrl ctrl;
    EXPECT_TRUE(ctrl.PlayStop());
    for (const char* name : {"clip.avi", "", "CLIP.MPG", "clip.MOV"}) {
        EXPECT_FALSE(ctrl.PlayStart(name)) << name;
        EXPECT_FALSE(ctrl.IsPlaying());
    }
    EXPECT_THROW(ctrl.PlayStart("/no/such/clip.mpg"), pf::AutomationError);
    EXPECT_FALSE(ctrl.IsPlaying());
}

// PlayStart accepts a file by its name and does not judge the contents, so junk is only found out
// when ConsumeFrame has no picture to paint.
TEST(VideoCtrlPlayback, AGarbageMovieOrMpegFilePaintsNothingAndStopsCleanly) {
    TempDir dir;
    for (const char* name : {"junk.mov", "junk.mpg"}) {
        const std::string path = dir / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        // A fixed pattern makes each run the same. As 37 is odd, i * 37 passes through all 256
        // byte values before it repeats.
        for (int i = 0; i < 5000; ++i)
            std::fputc((i * 37) & 0xFF, f);
        std::fclose(f);
        CVideoCtrl ctrl;
        ctrl.MoveWindow(100, 100);
        ASSERT_TRUE(ctrl.PlayStart(path));
        for (int i = 0; i < 5; ++i)
            ctrl.ConsumeFrame();
        EXPECT_EQ(ctrl.PicturesShown(), 0u) << name;
        EXPECT_TRUE(ctrl.PlayStop());
        // Starting again on the same control (a fresh decoder each time).
        ASSERT_TRUE(ctrl.PlayStart(path));
        // A second start without a stop in between is allowed and must replace the running
        // playback.
        EXPECT_TRUE(ctrl.PlayStart(path));
        ctrl.ConsumeFrame();
        EXPECT_TRUE(ctrl.PlayStop());
    }
}

// The background picture is read from the current folder.
class Background : public ::testing::Test {
  protected:
    // The current folder is shared by the whole process, so the old one is kept for TearDown. That
    // runs before dir_ is destroyed, so the folder is no longer the current one by then.
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        pf::Screen::set_depth(24);
    }
    void TearDown() override { std::filesystem::current_path(old_); }
    // Writes Background.bmp with a 54-byte header and rows packed without padding: a 10-pixel row
    // at 24 bits takes 30 bytes, not 32. px receives y counted from the top of the picture and a
    // pointer to the pixel's first byte.
    void WriteBitmap(int w, int h, int bits,
                     const std::function<void(int, int, std::uint8_t*)>& px) {
        const int bpp = bits / 8;
        std::vector<std::uint8_t> b(54 + static_cast<std::size_t>(w) * h * bpp, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = std::uint8_t(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        // The fields set are the pixel data offset (10), header size (14), width (18), height
        // (22), planes (26) and bits per pixel (28). The others stay zero, the file size among
        // them.
        put32(10, 54);
        put32(14, 40);
        put32(18, static_cast<std::uint32_t>(w));
        put32(22, static_cast<std::uint32_t>(h));
        b[26] = 1;
        b[28] = static_cast<std::uint8_t>(bits);
        // A positive height means the file starts with the bottom row, so file row 0 is handed to
        // px as y = h - 1.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                px(x, h - 1 - y, &b[54 + (static_cast<std::size_t>(y) * w + x) * bpp]);
        }
        std::FILE* f = std::fopen("Background.bmp", "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    TempDir dir_;
    std::filesystem::path old_;
};

// The order matters: the first control must paint before any file exists. The second finds a file
// it does not take, and this must not bring up the blue used for a missing one.
TEST_F(Background, MissingGivesBlueAndAnEightBitPictureGivesNothing) {
    CVideoCtrl ctrl;
    ctrl.MoveWindow(64, 48);
    ctrl.UpdateWindow();
    EXPECT_EQ(ctrl.GetSurface().GetPixel(30, 30), pf::RGB(0, 0, 255));

    WriteBitmap(8, 8, 8, [](int, int, std::uint8_t* p) { p[0] = 0x80; });
    CVideoCtrl other;
    other.MoveWindow(64, 48);
    other.UpdateWindow();
    EXPECT_EQ(other.GetSurface().GetPixel(30, 30), pf::RGB(0, 0, 0));  // untouched
}

TEST_F(Background, ATrueColourPictureIsPaintedTheRightWayUpStretched) {
    // 100 x 50: top half red, bottom half green.
    WriteBitmap(100, 50, 24, [](int, int y, std::uint8_t* p) {
        p[0] = 0;
        p[1] = y < 25 ? 0 : 255;
        p[2] = y < 25 ? 255 : 0;
    });
    CVideoCtrl ctrl;
    // With 100 rows for 50 picture rows, each one covers two: window row 47 comes from row 23,
    // which is red, and row 60 from row 30, which is green.
    ctrl.MoveWindow(200, 97);  // stretched to 200 x 100
    ctrl.UpdateWindow();
    const pf::Surface& s = ctrl.GetSurface();
    EXPECT_EQ(s.GetPixel(100, 10), pf::RGB(255, 0, 0));
    EXPECT_EQ(s.GetPixel(100, 60), pf::RGB(0, 255, 0));
    EXPECT_EQ(s.GetPixel(100, 47), pf::RGB(255, 0, 0));  // the middle is at row 50, not 48
}

TEST_F(Background, AHeaderThatLiesFallsBackToBlue) {
    WriteBitmap(10, 10, 24, [](int, int, std::uint8_t* p) { p[1] = 255; });
    // Claim far more rows than the file holds.
    std::FILE* f = std::fopen("Background.bmp", "r+b");
    // Offset 22 is the height. The bytes below make it 0x1000 = 4096 rows, which would need 122880
    // bytes at 30 a row, while the file holds 300. Mode r+b leaves the rest of the file as it was.
    std::fseek(f, 22, SEEK_SET);
    const std::uint8_t h[4] = {0x00, 0x10, 0x00, 0x00};
    std::fwrite(h, 1, 4, f);
    std::fclose(f);
    CVideoCtrl ctrl;
    ctrl.MoveWindow(40, 40);
    ctrl.UpdateWindow();
    EXPECT_EQ(ctrl.GetSurface().GetPixel(20, 20), pf::RGB(0, 0, 255));
}

}  // namespace
}  // namespace video
