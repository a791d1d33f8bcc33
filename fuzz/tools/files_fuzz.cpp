// Arbitrary bytes through every reader of `tarn info`: the kind sniffer, the
// movie atom reader, the MPEG scanner, the JPEG frame-size reader and the bitmap reader. Each
// must end in a result or its own error, and a movie's samples must lie
// inside the bytes it was given.
#include "bitmap_file.h"
#include "byte_source.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "recording_kind.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace front = tarn::front;
    const std::span<const std::uint8_t> bytes(data, size);
    front::MemorySource src(bytes);
    (void)front::sniff_recording(src);
    try {
        const front::MovieInfo movie = front::read_movie(src);
        for (const auto& s : movie.samples) {
            if (s.offset > size || s.size > size - s.offset)
                std::abort();
        }
    } catch (const front::MovieError&) {
    }
    (void)front::scan_mpeg(src);
    (void)front::jpeg_frame_size(bytes);

    // The bitmap reader takes a path: hand it the bytes through a memory file.
    static const int fd = ::memfd_create("tools_files", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    try {
        const front::RgbPicture pic = front::read_bmp(path);
        if (pic.bgr.size() != static_cast<std::size_t>(pic.width) * pic.height * 3 ||
            pic.bgr.size() > size)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
