// jpeg_decode on CIF pictures beside TurboJPEG's own decompression of the
// same pictures to blue-green-red, in the same run; prints their ratio.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tarnpic/jpeg_api.h"

namespace {

constexpr int kWidth = 352, kHeight = 288;
using Bytes = std::vector<std::uint8_t>;

// A few camera-like pictures: gradients, texture and edges, 4:2:0 at quality 85.
const std::vector<Bytes>& pictures() {
    // Built once on first use; the content depends on n, x and y alone, so both decoders and
    // repeated runs get the same pictures.
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> out;
        tjhandle tj = tjInitCompress();
        Bytes bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (int n = 0; n < 8; ++n) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                    // t stays within -1 and 1, so the first channel lies between 28 and 228 and
                    // needs no clamping.
                    const double t = std::sin(x * 0.07 + n) * std::cos(y * 0.05 - n);
                    p[0] = static_cast<std::uint8_t>(128 + 100 * t);
                    // The mask wraps the ramp into a byte, which makes the sharp edges: x 351, y
                    // 287, n 7 sum to 1135 and give 111.
                    p[1] = static_cast<std::uint8_t>((x + y * 2 + n * 30) & 0xFF);
                    // Blocks of 16 by 16 pixels step through 0, 90 and 180, with a fine texture of
                    // 0 to 15 on top; the largest value, 195, still fits a byte.
                    p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16 + n) % 3) * 90 +
                                                     ((x * y) & 15));
                }
            }
            // A null pointer makes TurboJPEG allocate the output itself, so the bytes are copied
            // into out and the buffer goes back through tjFree.
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(tj, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &jpeg, &size,
                        TJSAMP_420, 85, 0);
            out.emplace_back(jpeg, jpeg + size);
            tjFree(jpeg);
        }
        tjDestroy(tj);
        return out;
    }();
    return all;
}

struct Frame {
    const Bytes* data;
};

// Data callback given to jpeg_init. The void pointer is the Frame that decode_with_tarnpic passes
// to jpeg_decode, and the bytes stay owned by the picture vector.
int frame_get_data(const std::uint8_t** data, void* frame) {
    const Bytes& bytes = *static_cast<Frame*>(frame)->data;
    *data = bytes.data();
    return static_cast<int>(bytes.size());
}

bool decode_with_tarnpic(TarnpicHandle handle, const Bytes& jpeg, Bytes& rgb) {
    Frame frame{&jpeg};
    std::int32_t width = 0, height = 0;
    return jpeg_decode(handle, &frame, nullptr, &width, &height, rgb.data()) == TARNPIC_OK;
}

// Reads the header first and decompresses at the size found there, so the peer's time includes
// parsing the header. rgb has to hold width * height * 3 bytes; a header that fails to parse skips
// the decompression.
bool decode_with_turbojpeg(tjhandle tj, const Bytes& jpeg, Bytes& rgb) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    return tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                               &colourspace) == 0 &&
           tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), width, width * 3, height,
                         TJPF_BGR, 0) == 0;
}

// Both decoders in alternating short rounds, so that load from elsewhere on
// the machine falls on both alike; the median of the per-round ratios.
double interleaved_ratio() {
    const TarnpicHandle handle = jpeg_init(nullptr, nullptr, nullptr, frame_get_data);
    tjhandle tj = tjInitDecompress();
    Bytes rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    // Seconds for one round of one decoder: 8 pictures, 4 times over, 32 decodes. The steady clock
    // keeps changes of the system time out of the result.
    const auto time_round = [&](auto&& decode_one) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& jpeg : pictures()) {
            for (int k = 0; k < 4; ++k) {
                decode_one(jpeg);
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> ratios;
    for (int round = 0; round < 60; ++round) {
        const double ours =
            time_round([&](const Bytes& j) { decode_with_tarnpic(handle, j, rgb); });
        const double peer = time_round([&](const Bytes& j) { decode_with_turbojpeg(tj, j, rgb); });
        // Dividing within a round compares two measurements taken back to back; 2.1 ms against 2.0
        // ms gives 1.05, and below 1 ours is faster.
        ratios.push_back(ours / peer);
    }
    tjDestroy(tj);
    // Puts the element of rank 30 in its sorted place without sorting the rest. With 60 ratios
    // that is the upper of the two middle ones.
    std::nth_element(ratios.begin(), ratios.begin() + 30, ratios.end());
    return ratios[30];
}

void TarnpicJpegDecode(benchmark::State& state) {
    const TarnpicHandle handle = jpeg_init(nullptr, nullptr, nullptr, frame_get_data);
    Bytes rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::size_t i = 0;
    for (auto _ : state) {
        // The index cycles through the pictures, so the ninth iteration decodes the first one
        // again.
        if (!decode_with_tarnpic(handle, pictures()[i++ % pictures().size()], rgb)) {
            state.SkipWithError("jpeg_decode failed");
            // SkipWithError does not end the loop by itself, hence the break.
            break;
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    // kIsRate divides the iteration count by the measured time, and one iteration is one picture.
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(TarnpicJpegDecode)->Unit(benchmark::kMicrosecond);

void TurboJpegDecompress(benchmark::State& state) {
    tjhandle tj = tjInitDecompress();
    Bytes rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::size_t i = 0;
    for (auto _ : state) {
        if (!decode_with_turbojpeg(tj, pictures()[i++ % pictures().size()], rgb)) {
            state.SkipWithError("tjDecompress2 failed");
            break;
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    tjDestroy(tj);
}
BENCHMARK(TurboJpegDecompress)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Measured separately from the benchmarks above, whose runs follow one another and can meet
    // different machine load. The goal is just printed; the exit status does not depend on it.
    std::printf(
        "jpeg_decode / tjDecompress2 time per CIF picture, interleaved rounds: %.3f "
        "(goal: at most 1.05)\n",
        interleaved_ratio());
    benchmark::Shutdown();
    return 0;
}
