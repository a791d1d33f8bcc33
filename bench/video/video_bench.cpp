// How much the video control adds to a live picture: DecodeAndShow of one
// 352 x 288 JPEG frame (decode, conversion to a 32-bit screen, halftone
// stretch into a 640 x 480 window) against libjpeg-turbo decoding the same
// picture alone; and the frame reader's reassembly against copying the same
// bytes in receive-sized pieces.
#include "memory_source.h"
#include "video/data.h"
#include "video/video_ctrl.h"

#include "platform/surface.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include "bench/support/rate_collector.h"

namespace {

// Red and green are smooth ramps, while the exclusive-or gives blue fine detail that costs the
// coder more: x = 300, y = 100 gives 328, cut to 72 by the mask.
std::vector<std::uint8_t> MakeJpeg() {
    const int w = 352, h = 288;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. The library allocates out, so the bytes are copied
    // into a vector before tjFree releases them.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// The picture is compressed on the first call only; later calls return the same vector, so every
// benchmark works on identical bytes and the reference stays valid until the program exits.
const std::vector<std::uint8_t>& Jpeg() {
    static const std::vector<std::uint8_t> jpeg = MakeJpeg();
    return jpeg;
}

// One control and one frame record serve all iterations, so their setup is outside the timing. The
// screen depth is set before the control is created.
void BM_ControlLiveJpegFrame(benchmark::State& state) {
    tarn::platform::Screen::set_depth(32);
    video::CVideoCtrl ctrl;
    ctrl.MoveWindow(640, 480);
    // The decoders are made before connecting; nothing listens here.
    ctrl.SetServerIP("127.254." + std::to_string(::getpid() % 250) + ".9");
    // The header announces the JPEG's byte count, and the copy that follows writes exactly that
    // many bytes into the record's data; both sizes must come from the same picture.
    auto record = video::MakeFrameRecord(
        video::MakeValidFrameHeader('1', static_cast<std::uint32_t>(Jpeg().size())));
    std::memcpy(record->data.data(), Jpeg().data(), Jpeg().size());
    for (auto _ : state)
        ctrl.DecodeAndShow(record.get());
    // Without this check a control that rejected every frame would report a very high rate for
    // doing nothing.
    if (ctrl.PicturesShown() == 0)
        state.SkipWithError("no picture shown");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The output buffer holds 352 x 288 x 3 = 304128 bytes and is reused, so the figure covers
// decoding to packed BGR without an allocation for the pixels in each pass.
void BM_TurboJpegDecodeAlone(benchmark::State& state) {
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> bgr(352 * 288 * 3);
    for (auto _ : state) {
        tjDecompress2(tj, Jpeg().data(), Jpeg().size(), bgr.data(), 352, 0, 288, TJPF_BGR, 0);
        benchmark::DoNotOptimize(bgr.data());
    }
    tjDestroy(tj);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Lays the frames end to end, each an encoded header followed directly by the JPEG bytes, with
// nothing in between.
std::vector<std::uint8_t> FrameStream(std::size_t frames) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto head = video::EncodeFrameHeader(
            video::MakeValidFrameHeader('1', static_cast<std::uint32_t>(Jpeg().size())));
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), Jpeg().begin(), Jpeg().end());
    }
    return out;
}

// Returns the offsets at which the stream is cut, strictly inside it: a total of 10000 gives 4096
// and 8192, leaving a last piece of 1808 bytes. A total of 4096 or less gives no cuts.
std::vector<std::size_t> Receives(std::size_t total) {
    std::vector<std::size_t> cuts;
    for (std::size_t c = 4096; c < total; c += 4096)
        cuts.push_back(c);
    return cuts;
}

// Reading uses up the source, so each pass builds a new source and a new store, and their
// construction is part of the measured time.
void BM_FrameReader(benchmark::State& state) {
    const auto bytes = FrameStream(64);
    const auto cuts = Receives(bytes.size());
    for (auto _ : state) {
        video::testing::MemorySource src(bytes, cuts);
        video::CData store;
        while (store.ReceiveStep(src)) {
            // One receive step may complete no frame or several, so the store is emptied after
            // each step before more is read.
            while (auto f = store.TakeHead())
                benchmark::DoNotOptimize(f->data.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The lower bound for BM_FrameReader: the same stream in the same 4096-byte pieces, but with no
// headers parsed and no frames built. The minimum shortens the last piece to what is left.
void BM_CopyInReceives(benchmark::State& state) {
    const auto bytes = FrameStream(64);
    std::vector<std::uint8_t> dst(bytes.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            std::memcpy(dst.data() + at, bytes.data() + at,
                        std::min<std::size_t>(4096, bytes.size() - at));
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ControlLiveJpegFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TurboJpegDecodeAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FrameReader)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CopyInReceives)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// Written out instead of using the library's macro because the RESULT lines need the collector's
// rates after the run. The maps are keyed by bare function name, so a renamed benchmark must be
// renamed here too. A benchmark that was filtered out or failed has no entry, and operator[] then
// yields 0, which is printed as its rate.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tarn::bench::RateCollector collector;
    collector.RunSelected();
    const double live = collector.items["BM_ControlLiveJpegFrame"];
    const double tj = collector.items["BM_TurboJpegDecodeAlone"];
    // Megabytes here are decimal, 1,000,000 bytes each.
    const double reader = collector.bytes["BM_FrameReader"] / 1e6;
    const double copy = collector.bytes["BM_CopyInReceives"] / 1e6;
    std::printf("RESULT video.live_jpeg_cif_to_640x480_window %.1f frames/s\n", live);
    std::printf("RESULT video.turbojpeg_decode_cif_alone %.1f frames/s\n", tj);
    std::printf("RESULT video.frame_reader %.0f MB/s\n", reader);
    std::printf("RESULT video.copy_in_4096_byte_receives %.0f MB/s\n", copy);
    return 0;
}
