#include "video/screen_format.h"

#include <algorithm>
#include <cstring>

namespace video {

void ConvertToScreen(const std::uint8_t* src, std::size_t srcSize, int width, int height, int depth,
                     std::uint8_t* dst, std::size_t dstSize) {
    std::size_t pixels = 0;
    if (width > 0 && height > 0) {
        pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    pixels = std::min(pixels, srcSize / 3);
    // Only the bytes no pixel is written to are zeroed: a picture the size
    // of its buffer (every live frame) costs no extra pass.
    std::size_t written = 0;
    switch (depth) {
        case 16:
            pixels = std::min(pixels, dstSize / 2);
            written = pixels * 2;
            for (std::size_t i = 0; i < pixels; ++i) {
                const std::uint8_t* p = src + 3 * i;
                const unsigned v = ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3);
                dst[2 * i] = static_cast<std::uint8_t>(v);
                dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            break;
        case 24:
            written = std::min(srcSize, dstSize);
            std::memcpy(dst, src, written);
            break;
        case 32: {
            pixels = std::min(pixels, dstSize / 4);
            written = pixels * 4;
            // Four bytes read at once; the last pixel is read alone so the
            // read never passes the end of src.
            const std::size_t whole = pixels > 0 ? pixels - 1 : 0;
            for (std::size_t i = 0; i < whole; ++i) {
                std::uint32_t v;
                std::memcpy(&v, src + 3 * i, 4);
                v &= 0x00FFFFFFu;
                std::memcpy(dst + 4 * i, &v, 4);
            }
            for (std::size_t i = whole; i < pixels; ++i) {
                dst[4 * i] = src[3 * i];
                dst[4 * i + 1] = src[3 * i + 1];
                dst[4 * i + 2] = src[3 * i + 2];
                dst[4 * i + 3] = 0;
            }
            break;
        }
        default:
            break;
    }
    if (written < dstSize)
        std::memset(dst + written, 0, dstSize - written);
}

}  // namespace video
