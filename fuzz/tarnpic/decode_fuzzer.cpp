// Live decode of arbitrary bytes: never a fault, never a write past the
// 352 x 288 x 3 buffer, and no write at all when the result is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tarnpic/jpeg_api.h"

namespace {

struct Frame {
    const std::uint8_t* data;
    std::size_t size;
};

int get_data(const std::uint8_t** data, void* source) {
    const auto* frame = static_cast<const Frame*>(source);
    *data = frame->data;
    return static_cast<int>(frame->size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TarnpicHandle handle = jpeg_init(nullptr, nullptr, nullptr, get_data);
    // Exactly the caller's buffer, so that the address sanitizer sees any overrun.
    std::vector<std::uint8_t> rgb(TARNPIC_MAX_WIDTH * TARNPIC_MAX_HEIGHT * 3, 0x5A);
    std::int32_t width = -1, height = -1;
    Frame frame{data, size};
    const int result = jpeg_decode(handle, &frame, nullptr, &width, &height, rgb.data());
    if (result == TARNPIC_OK) {
        if (width <= 0 || height <= 0 || width > TARNPIC_MAX_WIDTH || height > TARNPIC_MAX_HEIGHT) {
            std::abort();
        }
    } else if (width != -1 || height != -1 || rgb[0] != 0x5A || rgb.back() != 0x5A) {
        std::abort();
    }
    return 0;
}
