// `tarn info FILE`: what a recording or snapshot holds.
#include "bitmap_file.h"
#include "byte_source.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "recording_kind.h"
#include "subcommand.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarn::front;

// Prints a short description of a recording or snapshot. The runner at the end opens the file,
// lets sniff_recording judge its kind and passes it to the matching describe function, which
// prints only what the reader found. A file of unknown kind is reported as an exception.
void describe_movie(const std::string& path, FileSource& src) {
    MovieInfo m = read_movie_or_recover(src);
    if (m.recovered) {
        std::printf(
            "%s: unfinished QuickTime movie (no movie atom), %zu whole JPEG picture%s "
            "found; tarn decode still reads them\n",
            path.c_str(), m.samples.size(), m.samples.size() == 1 ? "" : "s");
    } else {
        std::printf("%s: QuickTime movie, %zu picture%s\n", path.c_str(), m.samples.size(),
                    m.samples.size() == 1 ? "" : "s");
        std::printf("  codec: %s", m.codec.empty() ? "(none)" : m.codec.c_str());
        if (!m.compressor.empty())
            std::printf(" (\"%s\")", m.compressor.c_str());
        std::printf(", declared %ux%u, depth %u\n", m.width, m.height, m.depth);
    }
    // Guards the division for movies that give no time scale. A duration of 900 units at 600 per
    // second prints as 1.50 s.
    if (m.media_time_scale > 0) {
        double seconds = static_cast<double>(m.media_duration) / m.media_time_scale;
        std::printf("  duration: %.2f s (%llu units at %u per second)\n", seconds,
                    static_cast<unsigned long long>(m.media_duration), m.media_time_scale);
    }
    if (!m.samples.empty()) {
        // lo starts at the largest value and hi at zero, so the first sample replaces both. The
        // check above ensures at least one sample, without which the starting values would be
        // printed.
        std::uint64_t total = 0, lo = UINT64_MAX, hi = 0;
        for (const auto& s : m.samples) {
            total += s.size;
            lo = std::min<std::uint64_t>(lo, s.size);
            hi = std::max<std::uint64_t>(hi, s.size);
        }
        std::printf("  picture bytes: %llu in all, %llu to %llu each\n",
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(lo),
                    static_cast<unsigned long long>(hi));
        // Reads at most 64 KiB of the first picture, since the frame size stands near the start of
        // a JPEG. The cap also bounds the buffer when a sample claims a huge size. If the read
        // fails or no frame size is found, the line is just left out.
        std::vector<std::uint8_t> first(std::min<std::uint32_t>(m.samples[0].size, 65536));
        if (src.read_at(m.samples[0].offset, first.data(), first.size())) {
            if (auto size = jpeg_frame_size(first)) {
                std::printf("  first picture: JPEG %dx%d, %d component%s\n", size->width,
                            size->height, size->components, size->components == 1 ? "" : "s");
            }
        }
    }
}

// Optional parts appear only when the scan found them: a bit rate or DC-only count of zero is
// dropped, and the pack and video packet counts are printed for system streams alone.
void describe_mpeg(const std::string& path, FileSource& src) {
    MpegInfo m = scan_mpeg(src);
    std::printf("%s: MPEG-1 %s\n", path.c_str(),
                m.system_stream ? "system stream" : "video stream");
    if (m.has_sequence) {
        std::printf("  sequence: %dx%d, %.3g frames per second", m.width, m.height, m.frame_rate);
        if (m.bit_rate)
            std::printf(", %lld bit/s", static_cast<long long>(m.bit_rate));
        std::printf("\n");
    } else {
        std::printf("  no sequence header\n");
    }
    std::printf("  %ld picture%s (%ld intra, %ld predicted, %ld bidirectional", m.pictures,
                m.pictures == 1 ? "" : "s", m.intra, m.predicted, m.bidirectional);
    if (m.dc_only)
        std::printf(", %ld DC-only", m.dc_only);
    std::printf("), %ld sequence header%s, %ld group%s\n", m.sequences, m.sequences == 1 ? "" : "s",
                m.groups, m.groups == 1 ? "" : "s");
    if (m.system_stream) {
        std::printf("  %ld packs, %ld video packets\n", m.packs, m.video_packets);
    }
}

// Reads the picture afresh by its path, unlike the other two, which go on with the source already
// open.
void describe_bitmap(const std::string& path) {
    RgbPicture pic = read_bmp(path);
    std::printf("%s: bitmap, %dx%d, 24 bits per pixel\n", path.c_str(), pic.width, pic.height);
}

}  // namespace

static tarn::cli::Runner setup_info(CLI::App& sub) {
    // Static, because the parser fills it by reference after this function has returned and the
    // runner reads it after that.
    static std::string path;
    sub.add_option("FILE", path,
                   "Recording or snapshot to describe (the kind is read from "
                   "the file's first bytes, not its name)")
        ->required();
    return [] {
        FileSource src(path);
        switch (sniff_recording(src)) {
            case RecordingKind::Movie:
                describe_movie(path, src);
                break;
            case RecordingKind::Mpeg:
                describe_mpeg(path, src);
                break;
            case RecordingKind::Bitmap:
                describe_bitmap(path);
                break;
            // Throwing here keeps an unknown file from ending with the exit status 0 below.
            case RecordingKind::Unknown:
                throw std::runtime_error(path + ": not a movie, MPEG recording or bitmap");
        }
        return 0;
    };
}

TARN_SUBCOMMAND(info, "Tell what a recording (.mov, .mpg) or snapshot (.bmp) holds", setup_info);
