// A movie of real JPEG pictures, read back by ffprobe and ffmpeg.
#include "temp_dir.h"
#include "video/mov_writer.h"

#include <gtest/gtest.h>

namespace video {
namespace {

using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// Has ffmpeg draw seven JPEG test pictures, passes them through CMovWriter, and lets ffprobe and
// ffmpeg judge the movie. The test is skipped where either tool is missing.
TEST(MovWriterWithFfmpeg, SevenJpegPicturesMakeAOneTrackMovieAt15Fps) {
    if (!testing::HaveTool("ffmpeg") || !testing::HaveTool("ffprobe"))
        GTEST_SKIP();
    TempDir dir;
    auto made = RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=15 -frames:v 7 " +
                           (dir / "pic%d.jpg"));
    ASSERT_EQ(made.status, 0) << made.output;

    CMovWriter movie;
    movie.Open(dir / "rec");
    for (int i = 1; i <= 7; ++i) {
        const auto jpeg = ReadFileBytes(dir / ("pic" + std::to_string(i) + ".jpg"));
        ASSERT_FALSE(jpeg.empty());
        ASSERT_EQ(movie.AddFrame(jpeg.data(), static_cast<std::uint32_t>(jpeg.size())),
                  jpeg.size());
    }
    // The tools need the finished file, since the atoms that describe the pictures are written
    // only here.
    movie.Finish();

    const std::string file = dir / "rec.mov";
    const auto probe = RunCommand(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,width,height,nb_read_frames,avg_frame_rate "
        "-of default=noprint_wrappers=1 " +
        file);
    ASSERT_EQ(probe.status, 0) << probe.output;
    // ffprobe prints the fields in its own order, not the order asked for. The count of 7 comes
    // from reading the frames, not from the movie's header.
    EXPECT_EQ(probe.output,
              "codec_name=mjpeg\ncodec_type=video\nwidth=352\nheight=240\n"
              "avg_frame_rate=15/1\nnb_read_frames=7\n");

    const auto decode = RunCommand("ffmpeg -v error -i " + file + " -f null -");
    EXPECT_EQ(decode.status, 0);
    // With -v error only problems are printed, so empty output is checked besides the exit status.
    EXPECT_EQ(decode.output, "");
}

}  // namespace
}  // namespace video
