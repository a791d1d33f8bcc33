// Every byte string is a possible recording: the readers must give an
// answer or a MovieError, never a crash, a hang or a huge allocation.
#include "byte_source.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "recording_kind.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    tarn::front::MemorySource src(bytes);
    tarn::front::sniff_recording(src);
    try {
        tarn::front::MovieInfo m = tarn::front::read_movie(src);
        for (const auto& s : m.samples) {
            if (s.offset + s.size > size)
                __builtin_trap();  // the reader promised bounds
        }
    } catch (const tarn::front::MovieError&) {
    }
    try {
        tarn::front::MovieInfo m = tarn::front::read_movie_or_recover(src);
        for (const auto& s : m.samples) {
            if (s.offset + s.size > size)
                __builtin_trap();
        }
    } catch (const tarn::front::MovieError&) {
    }
    tarn::front::scan_mpeg(src);
    tarn::front::jpeg_frame_size(bytes);
    return 0;
}
