// CIF intra pictures to packed BGR: our decoder against libavcodec's
// mpeg1video decoder plus swscale, one thread each, same input, same run.
// Prints pictures per second of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "bench/support/rate_collector.h"
#include "decoder/mpeg_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string stream_path() {
    // The environment variable wins over the directory compiled in. Set but empty it still wins,
    // and the path then starts at the root directory.
    const char* root = std::getenv("TARN_SOURCE_DIR");
    return std::string(root ? root : TARN_SOURCE_DIR) + "/tests/decoder/fixtures/cif_q4.m1v";
}

const Bytes& stream() {
    // Read once on first use and shared from then on. A file that cannot be opened gives an empty
    // vector rather than an error, which is why main tests for that before it runs anything.
    static const Bytes bytes = [] {
        std::ifstream in(stream_path(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// One unit per picture: its sequence header, group and picture, as the
// encoder wrote them (every picture carries its own sequence header).
std::vector<Bytes> units() {
    const Bytes& s = stream();
    std::vector<size_t> starts;
    // Written as i + 3 < s.size() because s.size() - 3 would wrap for a file shorter than three
    // bytes. Bytes ahead of the first match end up in no unit.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB3)
            starts.push_back(i);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs up to the next start and the last one to the end of the file: starts 0 and
        // 9000 in 20000 bytes give units of 9000 and 11000 bytes.
        size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        out.emplace_back(s.begin() + static_cast<long>(starts[k]),
                         s.begin() + static_cast<long>(end));
    }
    return out;
}

// Read position over one picture, passed to the three callbacks below as their void pointer. It
// borrows the bytes, and pos stays at or below data->size(), so the remaining length computed in
// read_bytes cannot wrap.
struct Input {
    const Bytes* data;
    size_t pos;
};

int get_byte(void* c) {
    auto* in = static_cast<Input*>(c);
    return in->pos < in->data->size() ? (*in->data)[in->pos++] : -1;
}
int read_bytes(void* buffer, int size, int count, void* c) {
    auto* in = static_cast<Input*>(c);
    // A request past the end is cut to what is left: with 10 bytes remaining, size 1 and count 16
    // copy 10.
    size_t n = std::min(static_cast<size_t>(size) * static_cast<size_t>(count),
                        in->data->size() - in->pos);
    std::memcpy(buffer, in->data->data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}
int seek(void* c, int offset, int) {
    auto* in = static_cast<Input*>(c);
    in->pos = std::min(in->data->size(), in->pos + static_cast<size_t>(offset));
    return 0;
}

// As the video control does: one mpeg_decode per received picture, with the
// eight trailer bytes appended.
void BM_Tarnvid_PictureByPicture(benchmark::State& state) {
    std::vector<Bytes> pictures = units();
    const uint8_t trailer[] = {0, 0, 0, 0, 0, 1, 0xB7, 0xFF};
    // Appended ahead of the timed loop, so growing the vectors does not count against the decoder.
    for (Bytes& p : pictures)
        p.insert(p.end(), trailer, trailer + sizeof trailer);
    auto* decoder = mpeg_init(get_byte, read_bytes, seek, 24);
    DecodeSettings settings{0, 23, 0};
    std::vector<uint8_t> bgr(352 * 288 * 3);
    int w = 0, h = 0;
    for (auto _ : state) {
        for (const Bytes& p : pictures) {
            // A new Input puts the position back at byte 0; a reused one would already stand at
            // the end on the second pass over the pictures.
            Input in{&p, 0};
            if (mpeg_decode(decoder, &in, &settings, &w, &h, bgr.data()) != 0)
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(bgr.data());
        }
    }
    mpeg_exit(decoder);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pictures.size()));
}

// libavcodec, single thread, low delay, each picture as one packet; swscale
// to bgr24 at the same size.
void BM_Libavcodec_PictureByPicture(benchmark::State& state) {
    std::vector<Bytes> pictures = units();
    // libavcodec may read a little past the end of a packet, so its input needs this zeroed
    // padding; the packet size set below leaves it out.
    for (Bytes& p : pictures)
        p.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("avcodec_open2 failed");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgr(352 * 288 * 3);
    int64_t decoded = 0;
    for (auto _ : state) {
        for (const Bytes& p : pictures) {
            packet->data = const_cast<uint8_t*>(p.data());
            packet->size = static_cast<int>(p.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            if (avcodec_send_packet(ctx, packet) < 0)
                state.SkipWithError("send failed");
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // The scaler is built at the first frame and handed back unchanged while size and
                // pixel format stay the same, so its setup cost is paid once.
                sws = sws_getCachedContext(sws, frame->width, frame->height,
                                           static_cast<AVPixelFormat>(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                           nullptr, nullptr);
                uint8_t* planes[1] = {bgr.data()};
                // Rows are packed without padding, 352 * 3 = 1056 bytes for CIF, matching the size
                // of bgr.
                int strides[1] = {frame->width * 3};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                benchmark::DoNotOptimize(bgr.data());
                ++decoded;
            }
        }
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    // Counts frames that came out, not packets that went in, so a picture held back by the decoder
    // adds nothing to the rate.
    state.SetItemsProcessed(decoded);
}

BENCHMARK(BM_Tarnvid_PictureByPicture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Libavcodec_PictureByPicture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Without this test a missing fixture would give both benchmarks an empty picture list and
    // meaningless rates.
    if (stream().empty()) {
        std::fprintf(stderr, "cannot read %s\n", stream_path().c_str());
        return 1;
    }
    tarn::bench::RateCollector collector;
    collector.RunSelected();
    // The keys have to match the benchmark function names registered above.
    double ours = collector.items["BM_Tarnvid_PictureByPicture"];
    double peer = collector.items["BM_Libavcodec_PictureByPicture"];
    // One line per headline figure for bench/run's table.
    std::printf("RESULT decoder.tarnvid_cif_intra_to_bgr %.1f pictures/s\n", ours);
    std::printf("RESULT decoder.libavcodec_cif_intra_to_bgr %.1f pictures/s\n", peer);
    // Above 1 means ours is faster: 3000 against 2400 pictures a second prints 1.25. A peer rate
    // of zero leaves the line out instead of dividing by it.
    if (peer > 0)
        std::printf("RESULT decoder.speed_ratio_vs_libavcodec %.2f x\n", ours / peer);
    return 0;
}
