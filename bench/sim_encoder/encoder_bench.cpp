// Pictures per second of the simulator's intra encoder on CIF, beside
// libjpeg-turbo compressing the same picture (4:2:0) as a peer: both are
// 8x8 DCT intra coders, so the ratio says how far the encoder is from a
// tuned, SIMD-accelerated one.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <vector>

#include "sim/encoder/mpeg_encoder.h"

namespace {

constexpr int kWidth = 352, kHeight = 288;

// Draws the same picture for the same frame number, so runs can be compared. The disc has radius
// 40 and cx stays within 40 to 311, which keeps it wholly inside the 352-pixel width; frame 3 puts
// it at cx = 40 + 21 = 61.
std::vector<std::uint8_t> moving_scene_rgb(int frame) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    const int cx = 40 + (frame * 7) % 272, cy = 144;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < 40 * 40;
            p[0] = disc ? 250 : static_cast<std::uint8_t>(x * 255 / kWidth);
            p[1] = disc ? 200 : static_cast<std::uint8_t>(y * 255 / kHeight);
            // The sine moves blue between 28 and 228, so the cast to a byte never wraps.
            p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + frame) * 0.05));
        }
    }
    return rgb;
}

// The scene and its conversion to planes are made before the loop, so only the encoding is timed.
// The benchmark's argument goes straight to the encoder as its second parameter.
void EncodeMpeg1IntraCif(benchmark::State& state) {
    const auto rgb = moving_scene_rgb(3);
    const auto picture = tarn::sim::rgb_to_yuv420(rgb.data(), kWidth, kHeight);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto stream =
            tarn::sim::encode_mpeg1_intra(picture, static_cast<int>(state.range(0)));
        bytes = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Size of the last stream; every pass encodes the same picture, so one size stands for the
    // run.
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(EncodeMpeg1IntraCif)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

void RgbToYuv420Cif(benchmark::State& state) {
    const auto rgb = moving_scene_rgb(3);
    for (auto _ : state) {
        auto picture = tarn::sim::rgb_to_yuv420(rgb.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(picture.y.data());
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RgbToYuv420Cif)->Unit(benchmark::kMillisecond);

// Starts from planes already converted to 4:2:0, like the encoder's benchmark, so neither figure
// includes the colour conversion that RgbToYuv420Cif times.
void TurboJpegCompressCif(benchmark::State& state) {
    const auto rgb = moving_scene_rgb(3);
    const auto picture = tarn::sim::rgb_to_yuv420(rgb.data(), kWidth, kHeight);
    const unsigned char* planes[3] = {picture.y.data(), picture.cb.data(), picture.cr.data()};
    tjhandle handle = tjInitCompress();
    // A null buffer lets the library allocate the output and grow it when needed, so it has to be
    // released with tjFree after the loop.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        if (tjCompressFromYUVPlanes(handle, planes, kWidth, nullptr, kHeight, TJSAMP_420, &jpeg,
                                    &size, 85, TJFLAG_FASTDCT) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break; the code after it
            // still frees the buffer and the handle.
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(size);
    tjFree(jpeg);
    tjDestroy(handle);
}
BENCHMARK(TurboJpegCompressCif)->Unit(benchmark::kMillisecond);

}  // namespace
