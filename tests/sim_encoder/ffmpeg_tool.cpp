/*
 * Runs ffmpeg as an outside reference for the encoder tests and measures picture quality. Data
 * passes through files in the caller's TempDir: a stream is written there or a picture generated,
 * ffmpeg turns it into raw planar 4:2:0, and split_planes cuts that into a picture. A failed run
 * or an output of unexpected size gives a default Yuv420Picture, which the tests detect by its
 * width.
 */
#include "ffmpeg_tool.h"

#include "support/tool_command.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarn::sim::test {
namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Yuv420Picture split_planes(const std::vector<std::uint8_t>& raw, int width, int height) {
    const auto luma = static_cast<std::size_t>(width) * height;
    const auto chroma = luma / 4;
    Yuv420Picture picture;
    // Accepts exactly one picture: 352x288 needs 101376 + 2 x 25344 = 152064 bytes, so a truncated
    // output or a second picture is refused before the iterators below could run past the end.
    if (raw.size() != luma + 2 * chroma) {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.y.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(luma));
    picture.cb.assign(raw.begin() + static_cast<std::ptrdiff_t>(luma),
                      raw.begin() + static_cast<std::ptrdiff_t>(luma + chroma));
    picture.cr.assign(raw.begin() + static_cast<std::ptrdiff_t>(luma + chroma), raw.end());
    return picture;
}

}  // namespace

bool run_ffmpeg(const std::vector<std::string>& args) {
    return tarn::testing::run_tool("ffmpeg", args);
}

Yuv420Picture ffmpeg_decode(const std::vector<std::uint8_t>& stream, int width, int height,
                            const TempDir& dir) {
    const auto input = dir.path() / "stream.m1v";
    const auto output = dir.path() / "decoded.yuv";
    {
        // The inner scope closes, and so flushes, the file before ffmpeg opens it.
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    if (!run_ffmpeg({"-f", "mpegvideo", "-i", input.string(), "-f", "rawvideo", "-pix_fmt",
                     "yuv420p", output.string()})) {
        return {};
    }
    return split_planes(read_file(output), width, height);
}

Yuv420Picture ffmpeg_test_picture(int width, int height, const TempDir& dir) {
    const auto output = dir.path() / "source.yuv";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "1",
                     "-f", "rawvideo", "-pix_fmt", "yuv420p", output.string()})) {
        return {};
    }
    return split_planes(read_file(output), width, height);
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal pictures would divide by zero below; their infinite ratio is reported as 99 dB.
    if (sum == 0.0) {
        return 99.0;
    }
    // An error of 1 in every sample makes sum equal the size: 10 log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

}  // namespace tarn::sim::test
