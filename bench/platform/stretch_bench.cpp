// A 352x288 frame stretched into a 640x480 window (destination 640x483, as
// the video control paints it) on a 32-bit screen: our HALFTONE StretchBlt
// against libswscale's SWS_AREA and SWS_BILINEAR scalers, BGRA to BGRA.
#include <benchmark/benchmark.h>
#include <platform/platform.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include "bench/support/rate_collector.h"
}

using namespace tarn::platform;

namespace {

constexpr int kSrcW = 352, kSrcH = 288, kDstW = 640, kDstH = 483, kWinH = 480;

// Built on the first call and then shared, so StretchBlt and swscale scale the very same 352 x 288
// pixels, 405504 bytes at four bytes each.
const std::vector<std::uint8_t>& frame() {
    static const std::vector<std::uint8_t> bits = [] {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(kSrcW) * kSrcH * 4);
        for (int y = 0; y < kSrcH; ++y) {
            for (int x = 0; x < kSrcW; ++x) {
                std::uint8_t* p = &b[(static_cast<std::size_t>(y) * kSrcW + x) * 4];
                // The casts keep the low eight bits, so the ramps wrap: at x = 300, y = 10 the
                // bytes are 44, 10 and 38. Neighbouring pixels differ almost everywhere, which
                // gives the scalers no flat picture to work on.
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = static_cast<std::uint8_t>(x ^ y);
                p[3] = 0;
            }
        }
        return b;
    }();
    return bits;
}

// Each iteration is a whole paint: device contexts, bitmap, copying the pixels in, then the
// stretch. sws() times only the scaling call, so the two rates do not cover the same amount of
// work.
void halftone(benchmark::State& state, int dst_w, int dst_h, int win_h) {
    // Set before the window's DC is used: the compatible bitmap takes its format from that DC, and
    // SetBitmapBits passes pixels laid out as four bytes each.
    Screen::set_depth(32);
    CWnd window;
    window.MoveWindow(dst_w, win_h);
    for (auto _ : state) {
        CDC* dc = window.GetDC();
        CBitmap bmp;
        bmp.CreateCompatibleBitmap(dc, kSrcW, kSrcH);
        bmp.SetBitmapBits(static_cast<std::uint32_t>(frame().size()), frame().data());
        CDC mem;
        mem.CreateCompatibleDC(dc);
        mem.SelectObject(&bmp);
        dc->SetStretchBltMode(HALFTONE);
        dc->StretchBlt(0, 0, dst_w, dst_h, &mem, 0, 0, kSrcW, kSrcH, SRCCOPY);
        // Ends the selection while bmp still exists; the window's DC then goes back once for each
        // GetDC, so nothing piles up over the iterations.
        mem.DeleteDC();
        window.ReleaseDC(dc);
        benchmark::ClobberMemory();
    }
    // One item is one picture, so items per second can be printed as frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_StretchBlt_Halftone(benchmark::State& state) {
    halftone(state, kDstW, kDstH, kWinH);
}
// A 352 x 288 window, as each control of the many-streams benchmark paints
// it: the same width, three rows more.
void BM_StretchBlt_Halftone_CifWindow(benchmark::State& state) {
    halftone(state, kSrcW, kSrcH + 3, kSrcH);
}

// Context and output buffer are made once outside the timed loop. The default size is the 640 x
// 483 destination; the CIF variant passes its own.
void sws(benchmark::State& state, int flags, int dst_w = kDstW, int dst_h = kDstH) {
    SwsContext* ctx = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_BGRA, dst_w, dst_h, AV_PIX_FMT_BGRA,
                                     flags, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dst_w) * dst_h * 4);
    const std::uint8_t* src[1] = {frame().data()};
    // Strides are in bytes with no padding between rows: 352 * 4 = 1408 here and 640 * 4 = 2560
    // for the default destination.
    const int src_stride[1] = {kSrcW * 4};
    std::uint8_t* dst[1] = {out.data()};
    const int dst_stride[1] = {dst_w * 4};
    for (auto _ : state) {
        // The slice starts at row 0 and has all 288 rows, so one call scales a full picture.
        sws_scale(ctx, src, src_stride, 0, kSrcH, dst, dst_stride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    state.SetItemsProcessed(state.iterations());
}
void BM_Swscale_Area(benchmark::State& state) {
    sws(state, SWS_AREA);
}
void BM_Swscale_Bilinear(benchmark::State& state) {
    sws(state, SWS_BILINEAR);
}
void BM_Swscale_Bilinear_CifWindow(benchmark::State& state) {
    sws(state, SWS_BILINEAR, kSrcW, kSrcH + 3);
}

BENCHMARK(BM_StretchBlt_Halftone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Swscale_Area)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Swscale_Bilinear)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StretchBlt_Halftone_CifWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Swscale_Bilinear_CifWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tarn::bench::RateCollector collector;
    collector.RunSelected();
    const double ours = collector.items["BM_StretchBlt_Halftone"];
    const double area = collector.items["BM_Swscale_Area"];
    const double bilinear = collector.items["BM_Swscale_Bilinear"];
    std::printf("RESULT platform.halftone_stretch_cif_to_640x483 %.1f frames/s\n", ours);
    std::printf("RESULT platform.swscale_area_cif_to_640x483 %.1f frames/s\n", area);
    std::printf("RESULT platform.swscale_bilinear_cif_to_640x483 %.1f frames/s\n", bilinear);
    const double cif = collector.items["BM_StretchBlt_Halftone_CifWindow"];
    const double cif_peer = collector.items["BM_Swscale_Bilinear_CifWindow"];
    std::printf("RESULT platform.halftone_stretch_cif_to_352x291 %.1f frames/s\n", cif);
    std::printf("RESULT platform.swscale_bilinear_cif_to_352x291 %.1f frames/s\n", cif_peer);
    // Skips the division when there is no bilinear rate. Above 1 means StretchBlt is faster: 300
    // against 200 frames/s prints 1.50.
    if (bilinear > 0)
        std::printf("RESULT platform.stretch_ratio_vs_swscale_bilinear %.2f x\n", ours / bilinear);
    return 0;
}
