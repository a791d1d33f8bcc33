// A recording process killed outright (SIGKILL) in the middle of a movie:
// `tarn info` and `tarn decode` read what it left, `tarn repair` turns it
// into a complete movie with every whole picture, and ffprobe and ffmpeg
// read that. A raw MPEG recording needs no repair: ffmpeg reads it as left.
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

namespace tarn::reliability {
namespace {

// Starts `tarn record` in a child process; returns its pid.
pid_t StartRecorder(const std::string& address, int camera, const std::string& base) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TARN_PASSWORD", "demo", 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            ::dup2(quiet, STDOUT_FILENO);
        const std::string tarn = Tarn(), cam = std::to_string(camera);
        ::execl(tarn.c_str(), tarn.c_str(), "record", address.c_str(), "--user", "demo", "--camera",
                cam.c_str(), "--seconds", "60", "--out", base.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

struct CrashCase {
    const char* name;
    int camera;
    const char* extension;
};

class KilledRecording : public ::testing::TestWithParam<CrashCase> {};

TEST_P(KilledRecording, LeavesAFileWhosePicturesCanBeRecovered) {
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg"))
        GTEST_SKIP() << "no ffprobe or ffmpeg";
    const CrashCase& c = GetParam();
    auto device = StartSimulator({});
    ASSERT_TRUE(device);
    TempDir dir;
    const std::string base = dir / "cam";
    const std::string file = base + c.extension;

    const pid_t pid = StartRecorder(device->address(), c.camera, base);
    ASSERT_GT(pid, 0);
    // Kill it once a good number of pictures are on disk, in the middle of
    // whatever it is doing then.
    const auto until = Clock::now() + 20s;
    while (FileSize(file) < 150000 && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(FileSize(file), 150000u) << "the recorder wrote too little before the limit";

    std::string why;
    if (std::string(c.extension) == ".mpg") {
        EXPECT_GE(ProbeFrames(file, &why), 3) << why;
        const auto decode = RunCommand("ffmpeg -v error -f mpegvideo -i '" + file + "' -f null -");
        EXPECT_EQ(decode.status, 0) << decode.output;
        return;
    }

    const auto info = RunCommand(Tarn() + " info '" + file + "'");
    EXPECT_EQ(info.status, 0) << info.output;
    const auto decoded =
        RunCommand(Tarn() + " decode '" + file + "' --out '" + (dir / "frames") + "'");
    EXPECT_EQ(decoded.status, 0) << decoded.output;
    std::size_t bitmaps = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "frames"))
        ++bitmaps;
    EXPECT_GE(bitmaps, 3u);

    const auto repaired = RunCommand(Tarn() + " repair '" + file + "'");
    ASSERT_EQ(repaired.status, 0) << repaired.output;
    const std::string fixed = dir / "cam.repaired.mov";
    const long frames = ProbeFrames(fixed, &why);
    EXPECT_EQ(frames, static_cast<long>(bitmaps)) << why;
    const auto decode = RunCommand("ffmpeg -v error -i '" + fixed + "' -f null -");
    EXPECT_EQ(decode.status, 0) << decode.output;
    EXPECT_EQ(decode.output, "");
    // The original is left as it was; a second repair does not overwrite.
    EXPECT_NE(RunCommand(Tarn() + " repair '" + file + "'").status, 0);
    const auto again = RunCommand(Tarn() + " repair '" + fixed + "'");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("nothing to repair"), std::string::npos) << again.output;
}

INSTANTIATE_TEST_SUITE_P(Recordings, KilledRecording,
                         ::testing::Values(CrashCase{"movie", 1, ".mov"},
                                           CrashCase{"mpeg", 2, ".mpg"}),
                         [](const ::testing::TestParamInfo<CrashCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace tarn::reliability
