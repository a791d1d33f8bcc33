// Every byte string is a possible bitmap handed to `tarn info` or `tarn play`:
// the reader must give a picture whose pixels fit its size, or throw.
#include "bitmap_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader takes a path; an anonymous in-memory file gives it one.
    static const int fd = ::memfd_create("bitmap", 0);
    if (fd < 0)
        return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    try {
        const tarn::front::RgbPicture pic =
            tarn::front::read_bmp("/proc/self/fd/" + std::to_string(fd));
        if (pic.width <= 0 || pic.height <= 0 ||
            pic.bgr.size() != static_cast<std::size_t>(pic.width) * pic.height * 3)
            __builtin_trap();  // the reader promised a consistent picture
    } catch (const std::exception&) {
    }
    return 0;
}
