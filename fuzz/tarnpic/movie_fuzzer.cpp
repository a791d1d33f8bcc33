// Playback of an arbitrary movie file through the file functions: the
// reader must refuse lying tables without a fault and without allocating
// more than the file holds, and every picture decode stays in bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarnpic/jpeg_api.h"

namespace {

// Drives the decoder's file interface from memory. The three callbacks act as a C stream over the
// input bytes and share one MemoryFile, whose position they move. The entry point registers them
// once for the whole run, opens each input as a movie, asks for up to eight pictures and closes
// the file whether or not the open succeeded.
struct MemoryFile {
    const std::uint8_t* data;
    long size;
    long position;
};

int get_byte(void* file) {
    auto* f = static_cast<MemoryFile*>(file);
    return f->position >= 0 && f->position < f->size ? f->data[f->position++] : -1;
}

int read(void* buffer, int size, int count, void* file) {
    auto* f = static_cast<MemoryFile*>(file);
    if (size <= 0 || count <= 0 || f->position < 0 || f->position >= f->size) {
        return 0;
    }
    // Counts whole items only, as fread does: with 10 bytes left and a size of 4, two items are
    // copied and the position moves by 8.
    const long items = std::min<long>(count, (f->size - f->position) / size);
    std::memcpy(buffer, f->data + f->position, static_cast<std::size_t>(items * size));
    f->position += items * size;
    return static_cast<int>(items);
}

int seek(void* file, int offset, int origin) {
    auto* f = static_cast<MemoryFile*>(file);
    const long base = origin == 2 ? f->size : origin == 1 ? f->position : 0;
    // The position may land outside the data; get_byte and read test it on each call and then give
    // -1 or 0 items.
    f->position = base + offset;
    return static_cast<int>(f->position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TarnpicHandle handle = jpeg_init(get_byte, read, seek, nullptr);
    MemoryFile file{data, static_cast<long>(size), 0};
    if (jpeg_file_init(handle, &file) == TARNPIC_OK) {
        std::vector<std::uint8_t> rgb(TARNPIC_MAX_WIDTH * TARNPIC_MAX_HEIGHT * 3);
        std::int32_t width = 0, height = 0;
        for (int i = 0; i < 8; ++i) {
            if (jpeg_decode(handle, &file, nullptr, &width, &height, rgb.data()) ==
                TARNPIC_END_OF_MOVIE) {
                break;
            }
        }
    }
    jpeg_file_exit(handle);
    return 0;
}
