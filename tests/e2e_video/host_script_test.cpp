// The committed script for `tarn host` against the simulator: its output must
// match the expected text, and its screenshot and recording must hold the
// simulator's pictures.
#include "video_fixture.h"

#include "../video/temp_dir.h"

#include "platform/container.h"

#include <fstream>
#include <sstream>

namespace video::testing {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Replace(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

TEST(HostScript, LiveMpegScreenshotAndRecording) {
    const char* src_env = std::getenv("TARN_SOURCE_DIR");
    const char* bin_env = std::getenv("TARN_BIN_DIR");
    const std::string src = src_env ? src_env : TARN_VIDEO_SOURCE_DIR;
    const std::string bin = bin_env ? bin_env : pf::executable_dir();
    const std::string tarn = bin + "/tarn";
    const std::string scripts = src + "/tests/e2e_video/scripts/";
    TempDir dir;
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);

    std::string script = ReadText(scripts + "live_mpeg.tarn");
    ASSERT_FALSE(script.empty());
    Replace(script, "@ADDRESS@", sim->address());
    Replace(script, "@DIR@", dir.path().string());
    const std::string script_path = dir / "live_mpeg.tarn";
    std::ofstream(script_path) << script;

    // A registry of its own: the host finds the module beside itself.
    const auto r =
        RunCommand("TARN_REGISTRY=" + (dir / "registry") + " " + tarn + " host " + script_path);
    EXPECT_EQ(ReadText(scripts + "live_mpeg.expected"), r.output);
    EXPECT_NE(r.status, 0);  // the read-only write failed, so the run reports it

    EXPECT_EQ(CountLines(*sim, "SETCAMERA 1 ID 0 CAMERA 2 ANIMATION 1"), 1);
    EXPECT_EQ(CountLines(*sim, "END"), 1);

    // The screenshot shows the bars, read back by ffmpeg.
    const std::string shot = dir / "live.bmp";
    ASSERT_TRUE(std::filesystem::exists(shot));
    const auto raw = RunCommand("ffmpeg -v error -i " + shot + " -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.output.size(), 352u * 288u * 3u) << raw.output.substr(0, 200);
    for (std::size_t i = 0; i < ColourBars().size(); ++i) {
        const std::size_t x = (2 * i + 1) * 352 / 16, y = 288 / 4;
        const auto* p =
            reinterpret_cast<const std::uint8_t*>(raw.output.data()) + (y * 352 + x) * 3;
        EXPECT_TRUE(Near(pf::RGB(p[0], p[1], p[2]), ColourBars()[i]))
            << "bar " << i << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }

    // The recording is an MPEG-1 stream that ffmpeg decodes whole.
    const std::string clip = dir / "clip.mpg";
    ASSERT_TRUE(std::filesystem::exists(clip));
    const auto probe = RunCommand(
        "ffprobe -v error -f mpegvideo -count_frames -show_entries stream=codec_name,width,height,"
        "nb_read_frames -of csv=p=0 " +
        clip);
    ASSERT_EQ(probe.status, 0) << probe.output;
    int frames = 0;
    ASSERT_EQ(std::sscanf(probe.output.c_str(), "mpeg1video,352,288,%d", &frames), 1)
        << probe.output;
    // Only the frames the window thread took are recorded; a slow machine
    // takes fewer than the camera sends in those 2 seconds.
    EXPECT_GE(frames, 3);
    const auto decode = RunCommand("ffmpeg -v error -f mpegvideo -i " + clip + " -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.output, "");
}

}  // namespace
}  // namespace video::testing
