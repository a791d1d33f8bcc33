// The README's first command, run headless: the demo's summary and the
// files it says it wrote, checked by ffprobe.
#include "sim_host.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using tarn::test::run;
using tarn::test::TempDir;

TEST(TarnDemo, HeadlessRunSumsUpAndWritesReadableFiles) {
    TempDir dir;
    // Entries with a leading minus take the display variables out of the child's environment, so
    // the demo has to run headless even when the test starts on a desktop.
    auto r = run({tarn::test::tarn_binary(), "demo", "--out", dir.path()},
                 {"-DISPLAY", "-WAYLAND_DISPLAY"}, 90);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("running headless"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo summary (all steps passed)"), std::string::npos) << r.out;
    for (const char* step :
         {"device control", "live pictures", "recording", "snapshot", "camera movement",
          "alarm output", "caption", "clock", "status", "playback", "events"}) {
        // The two leading spaces tie the match to an indented line; a bare word such as "status"
        // could turn up elsewhere in the output.
        EXPECT_NE(r.out.find("  " + std::string(step)), std::string::npos) << step;
    }
    EXPECT_NE(r.out.find("MotionStatusChange x"), std::string::npos) << r.out;
    const std::string movie = dir.file("camera1.mov"), mpeg = dir.file("camera2.mpg");
    for (const auto& [path, codec] : {std::pair{movie, "mjpeg"}, std::pair{mpeg, "mpeg1video"}}) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        auto key = path + ": ";
        auto at = r.out.find(key);
        // Has to stop the test when the path is missing: npos plus the key length wraps round to a
        // small offset, and stol would read from the wrong place.
        ASSERT_NE(at, std::string::npos) << r.out;
        long said = std::stol(r.out.substr(at + key.size()));
        auto [frames, got_codec] = tarn::test::ffprobe_frames(path);
        // If ffprobe fails, the count is -1 and got_codec carries its output, so this check shows
        // the message.
        EXPECT_EQ(got_codec, codec);
        EXPECT_EQ(frames, said) << path;
        EXPECT_GT(frames, 1);  // few under a loaded sanitizer build; what counts is that they agree
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("snapshot.bmp")));
    auto shot = tarn::front::read_bmp(dir.file("snapshot.bmp"));
    EXPECT_EQ(shot.width, 352);
    EXPECT_EQ(shot.height, 288);
}
