// Recording, snapshots and the file commands on what the real controls
// wrote from the simulator's cameras, with ffprobe and ffmpeg as witnesses.
#include "bitmap_file.h"
#include "sim_host.h"
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using tarn::test::run;
using tarn::test::SimHost;
using tarn::test::tarn_binary;
using tarn::test::TempDir;

namespace {

// Reads the number right after the first occurrence of key, or gives -1 if key is absent. stol
// stops at the first character that is not a digit, so "cam1.mov: 48 pictures" with the key
// "cam1.mov: " gives 48; it throws if no number follows.
long number_after(const std::string& text, const std::string& key) {
    auto p = text.find(key);
    return p == std::string::npos ? -1 : std::stol(text.substr(p + key.size()));
}

// Starts a 60-second `tarn record` of camera 1 into base.mov and returns
// its pid once the movie holds at least min_bytes (or 20 s have passed).
pid_t start_long_recording(const SimHost& host, const std::string& base, std::uintmax_t min_bytes) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The child belongs to the caller, who has to signal it and reap it with waitpid. It is
    // returned even when the wait below runs out, so a caller can get a recording smaller than it
    // asked for.
    pid_t pid =
        tarn::test::spawn({tarn_binary(), "record", host.address(), "--user", SimHost::kUser,
                           "--camera", "1", "--seconds", "60", "--out", base},
                          {host.password_env()}, -1, null, null);
    close(null);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The existence test has to come first, because file_size throws for a file that has not been
    // created yet.
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(base + ".mov") ||
            std::filesystem::file_size(base + ".mov") < min_bytes)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pid;
}

}  // namespace

TEST(TarnRecording, BothFormatsAreReadableByFfprobeAndByTheKit) {
    SimHost host;
    TempDir dir;
    struct Format {
        int camera;
        const char* file;
        const char* codec;
    } formats[] = {{1, "cam.mov", "mjpeg"}, {2, "cam.mpg", "mpeg1video"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.file);
        // Splits the name after its third character: "cam.mov" with camera 1 gives the base cam1,
        // and the path checked below is cam1.mov. The command gets only the base and adds the
        // extension itself.
        std::string base = dir.file(std::string(f.file).substr(0, 3) + std::to_string(f.camera));
        auto r = run({tarn_binary(), "record", host.address(), "--user", SimHost::kUser, "--camera",
                      std::to_string(f.camera), "--seconds", "2", "--out", base},
                     {host.password_env()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string path = base + std::string(f.file).substr(3);
        ASSERT_TRUE(std::filesystem::exists(path)) << r.out;
        // The count printed by record is the reference: ffprobe, info, decode and play all have to
        // arrive at the same number.
        long said = number_after(r.out, path + ": ");
        EXPECT_GT(said, 1) << r.out;  // 25 a second for 2 s; fewer on a loaded machine
        auto [frames, codec] = tarn::test::ffprobe_frames(path);
        EXPECT_EQ(codec, f.codec);
        EXPECT_EQ(frames, said);
        // info and decode agree with what the recording said.
        auto info = run({tarn_binary(), "info", path});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find(std::to_string(said) + " picture"), std::string::npos) << info.out;
        auto decoded = run({tarn_binary(), "decode", path, "--out", dir.file("frames")});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_NE(decoded.out.find("wrote " + std::to_string(said) + " pictures of 352x288"),
                  std::string::npos)
            << decoded.out;
        auto first = tarn::front::read_bmp(dir.file("frames/frame_00001.bmp"));
        tarn::test::expect_colour_bars(first, 0, 0, first.width, first.height);
        auto played = run({tarn_binary(), "play", path, "--headless"});
        EXPECT_EQ(played.status, 0) << played.err;
        EXPECT_NE(played.out.find(std::to_string(said) + " pictures in the file"),
                  std::string::npos)
            << played.out;
        // Both formats decode into the same folder. Without this, frame_00001.bmp from the first
        // movie could stand in for a missing one from the second.
        std::filesystem::remove_all(dir.file("frames"));
    }
}

TEST(TarnRecording, CtrlCEndsARecordingWithACompleteMovie) {
    SimHost host;
    TempDir dir;
    std::string base = dir.file("long");
    // Interrupt once pictures are being written.
    pid_t pid = start_long_recording(host, base, 50000);
    kill(pid, SIGINT);
    int status = 0;
    auto waited = std::chrono::steady_clock::now();
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, at
    // which point status is filled in and the child is reaped.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - waited > std::chrono::seconds(15)) {
            // FAIL returns from the test at once, so the child is killed and reaped first;
            // otherwise it would go on recording into a folder the test is finished with.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "tarn record did not end after Ctrl-C";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Tells a recorder that handled SIGINT and exited by itself from one the signal killed; the
    // exit status below has a meaning only in the first case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // ffprobe needs the movie atom to open a QuickTime file, so a readable result shows that the
    // interrupted recorder finished its file.
    auto [frames, codec] = tarn::test::ffprobe_frames(base + ".mov");
    EXPECT_EQ(codec, "mjpeg");
    EXPECT_GT(frames, 0);
}

TEST(TarnRecording, SnapshotShowsTheCameraPicture) {
    SimHost host;
    TempDir dir;
    auto r = run({tarn_binary(), "snapshot", host.address(), "--user", SimHost::kUser, "--camera",
                  "2", "--out", dir.file("shot.bmp")},
                 {host.password_env()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(352x288)"), std::string::npos) << r.out;
    // Reads the file back rather than relying on the printed size, and checks the bars over the
    // full picture.
    auto pic = tarn::front::read_bmp(dir.file("shot.bmp"));
    tarn::test::expect_colour_bars(pic, 0, 0, pic.width, pic.height);
    // ffmpeg reads the recorder's bitmap too.
    EXPECT_TRUE(tarn::test::ffmpeg({"-i", dir.file("shot.bmp"), "-f", "null", "-"}));
}

TEST(TarnRecording, AKilledRecordingStillGivesUpItsPictures) {
    SimHost host;
    TempDir dir;
    std::string base = dir.file("killed");
    pid_t pid = start_long_recording(host, base, 100000);
    kill(pid, SIGKILL);  // no chance to write the movie atom
    // Blocks until the process is gone, so the file can no longer change between info and decode.
    waitpid(pid, nullptr, 0);
    auto info = run({tarn_binary(), "info", base + ".mov"});
    ASSERT_EQ(info.status, 0) << info.err;
    // Whole pictures are found whether or not the writer left a movie atom.
    long found = number_after(info.out, "(no movie atom), ");
    // -1 means info did not use the wording for a file without a movie atom, so the count is
    // looked for after the other one. If neither is there, found stays -1 and the check below
    // fails.
    if (found < 0)
        found = number_after(info.out, "QuickTime movie, ");
    EXPECT_GT(found, 1) << info.out;
    auto decoded = run({tarn_binary(), "decode", base + ".mov", "--out", dir.file("frames")});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    // decode has to recover as many pictures as info counted, with no recorder's figure to compare
    // against because its output was discarded.
    EXPECT_NE(decoded.out.find("wrote " + std::to_string(found) + " pictures"), std::string::npos)
        << decoded.out;
}

TEST(TarnRecording, PlaybackShowsTheSamePictureAtEverySurfaceDepth) {
    SimHost host;
    TempDir dir;
    auto r = run({tarn_binary(), "record", host.address(), "--user", SimHost::kUser, "--camera",
                  "1", "--seconds", "1", "--out", dir.file("clip")},
                 {host.password_env()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* depth : {"16", "24", "32"}) {
        SCOPED_TRACE(depth);
        // A file for each depth, so a run that saved nothing cannot pass on the picture of the run
        // before.
        std::string shot = dir.file(std::string("last") + depth + ".bmp");
        auto played = run({tarn_binary(), "play", dir.file("clip.mov"), "--headless", "--depth",
                           depth, "--save-last", shot});
        ASSERT_EQ(played.status, 0) << played.err;
        auto pic = tarn::front::read_bmp(shot);
        // The picture area is the control's 352 x 288 window; the status
        // line is drawn below it.
        tarn::test::expect_colour_bars(pic, 0, 0, 352, 288);
    }
}
