// Recording live frames, reading the files back with ffprobe and ffmpeg,
// playing them back into the window, and snapshots read by Python.
#include "video_fixture.h"

#include "../video/temp_dir.h"

#include <sstream>

namespace video::testing {
namespace {

// Drives a control through live view, recording and playback, and checks the files it leaves with
// outside tools. Each RecordCase pairs a camera with the file type expected from it, so one test
// body covers both formats. The recorded frame count is the yardstick: ffprobe must count as many
// frames, and a second control must show as many pictures. The snapshot test stands apart and has
// a small Python script decode the bitmap, so the control's own reader is not involved.
struct RecordCase {
    int camera;
    const char* extension;
};

class Recording : public ::testing::TestWithParam<RecordCase> {};

// A failing ffprobe gives text starting with "failed: ", which matches no expected value, so the
// comparison fails and prints the tool's message.
std::string Probe(const std::string& args) {
    const auto r = RunCommand("ffprobe -v error " + args);
    return r.status == 0 ? r.output : "failed: " + r.output;
}

TEST_P(Recording, LiveFramesGoToAFileThatFfmpegReadsAndThatPlaysBack) {
    if (!HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffprobe";
    const RecordCase c = GetParam();
    TempDir dir;
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    ASSERT_TRUE(pf::Screen::set_depth(32));
    CVideoCtrl ctrl;
    ctrl.MoveWindow(352, 288);
    ASSERT_TRUE(Login(ctrl, *sim, c.camera));
    CallBool(ctrl, "LiveStart");
    ASSERT_TRUE(PumpUntil([&] { return ctrl.PicturesShown() >= 1; }));

    const std::string base = dir / "rec";
    EXPECT_TRUE(CallBool(ctrl, "StartSaveImage", base));
    ASSERT_TRUE(PumpUntil([&] { return ctrl.FramesRecorded() >= 12; }));
    EXPECT_TRUE(CallBool(ctrl, "StopSaveImage"));
    // Read after StopSaveImage, because more frames may be recorded between the end of the pump
    // and the stop. The later checks need the final number, not 12.
    const auto recorded = ctrl.FramesRecorded();
    CallBool(ctrl, "Close");

    // StartSaveImage was given the name without an extension. The control adds it, and which one
    // depends on the camera.
    const std::string file = base + c.extension;
    ASSERT_TRUE(std::filesystem::exists(file));
    if (std::string(c.extension) == ".mov") {
        EXPECT_EQ(Probe("-show_entries format=nb_streams -of csv=p=0 " + file), "1\n");
        // ffprobe prints fields in its own order, not the requested one, so the rate comes before
        // the frame count: 12 frames give "video,15/1,12".
        EXPECT_EQ(
            Probe("-count_frames -show_entries stream=codec_type,nb_read_frames,avg_frame_rate "
                  "-of csv=p=0 " +
                  file),
            "video,15/1," + std::to_string(recorded) + "\n");
        // Atom sizes add up: mdat covers the pictures, moov the rest.
        const auto bytes = ReadFileBytes(file);
        ASSERT_GT(bytes.size(), 16u);
        // Reads a big-endian number: bytes 00 00 02 D0 give 720. The casts come before the shifts
        // so that a high top byte does not overflow a signed int.
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
                   (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        };
        const std::uint32_t mdat = be32(0);
        // The second atom starts where the first one ends. This bound keeps the four-byte read at
        // that offset inside the file.
        ASSERT_LT(mdat + 8u, bytes.size());
        EXPECT_EQ(mdat + be32(mdat), bytes.size());
        // The size grows by 8 bytes for each frame: 12 frames give 720 + 96 = 816.
        EXPECT_EQ(be32(mdat), 720 + 8 * recorded);
    } else {
        // The demuxer is named because the .mpg file is read as a bare video stream, without a
        // container to detect.
        EXPECT_EQ(Probe("-f mpegvideo -count_frames -show_entries stream=codec_name,nb_read_frames "
                        "-of csv=p=0 " +
                        file),
                  "mpeg1video," + std::to_string(recorded) + "\n");
    }
    const auto decode = RunCommand("ffmpeg -v error -i " + file + " -f null -");
    EXPECT_EQ(decode.status, 0) << decode.output;
    // ffmpeg can report damaged frames and still exit with 0, so the output must be empty too.
    EXPECT_EQ(decode.output, "");

    // Played back with no live connection: one picture a tick.
    CVideoCtrl player;
    player.MoveWindow(320, 240);
    EXPECT_TRUE(CallBool(player, "PlayStart", file));
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return player.PicturesShown() >= recorded; }, 10s))
        << player.PicturesShown() << " of " << recorded;
    ExpectColourBars(player.GetSurface());
    // At the end of the file the last picture stays and playback goes on.
    Pump(100ms);
    // The wait above accepts any count from recorded upwards. Equality here shows that playback
    // did not start over.
    EXPECT_EQ(player.PicturesShown(), recorded);
    EXPECT_TRUE(CallBool(player, "PlayStop"));
    EXPECT_FALSE(player.IsPlaying());
}

// Test names may not contain a dot, so the suffix skips the first character: ".mov" becomes "mov".
INSTANTIATE_TEST_SUITE_P(Formats, Recording,
                         ::testing::Values(RecordCase{1, ".mov"}, RecordCase{2, ".mpg"}),
                         [](const auto& p) { return std::string(p.param.extension + 1); });

TEST(Snapshot, SaveSinglePictureWritesABitmapPythonReads) {
    TempDir dir;
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    CVideoCtrl ctrl;
    ctrl.MoveWindow(200, 150);
    ASSERT_TRUE(Login(ctrl, *sim, 2));
    CallBool(ctrl, "LiveStart");
    const std::string shot = dir / "shot.bmp";
    EXPECT_TRUE(CallBool(ctrl, "SaveSinglePicture", shot));
    ASSERT_TRUE(
        PumpUntil([&] { return std::filesystem::exists(shot) && ctrl.PicturesShown() > 0; }));
    CallBool(ctrl, "Close");
    // The bitmap has the size of the picture, not of the 200 by 150 window: 54 + 304128 = 304182
    // bytes. Rows need no padding, as 352 * 3 = 1056 is a multiple of 4.
    EXPECT_EQ(std::filesystem::file_size(shot), 54u + 352u * 288u * 3u);
    const std::string script = dir / "bars.py";
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    // Rows are stored bottom up and pixels as blue, green, red. For bar 0, x is 22 and y is 72, so
    // the script reads stored row 215 at offset 54 + (215 * 352 + 22) * 3 = 227160.
    std::fputs(
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "off,=struct.unpack_from('<I',d,10); w,h=struct.unpack_from('<ii',d,18)\n"
        "bpp,=struct.unpack_from('<H',d,28)\n"
        "print(w,h,bpp)\n"
        "for i in range(8):\n"
        "  x=(2*i+1)*w//16; y=h//4; o=off+((h-1-y)*w+x)*3\n"
        "  print(d[o+2],d[o+1],d[o])\n",
        f);
    std::fclose(f);
    const auto r = RunCommand("python3 " + script + " " + shot);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    int w = 0, h = 0, bpp = 0;
    in >> w >> h >> bpp;
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    EXPECT_EQ(bpp, 24);
    for (const Rgb& want : ColourBars()) {
        int r8 = -1, g8 = -1, b8 = -1;
        in >> r8 >> g8 >> b8;
        EXPECT_TRUE(Near(pf::RGB(std::uint8_t(r8), std::uint8_t(g8), std::uint8_t(b8)), want))
            << r8 << "," << g8 << "," << b8;
    }
}

}  // namespace
}  // namespace video::testing
