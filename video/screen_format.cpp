#include "video/screen_format.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARN_SCREEN_SSSE3 1
#endif

namespace video {

namespace {

#if TARN_SCREEN_SSSE3
// Blue, green, red to blue, green, red, 0: four pixels a step, each step
// reading 16 bytes of which it uses 12; returns the pixels done.
[[gnu::target("ssse3")]] std::size_t Bgr24To32Ssse3(const std::uint8_t* src, std::size_t pixels,
                                                    std::size_t srcSize, std::uint8_t* dst) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::size_t i = 0;
    for (; i + 4 <= pixels && 3 * i + 16 <= srcSize; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_shuffle_epi8(in, spread));
    }
    return i;
}

bool HasSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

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
            std::size_t i = 0;
#if TARN_SCREEN_SSSE3
            if (HasSsse3())
                i = Bgr24To32Ssse3(src, whole, srcSize, dst);
#endif
            for (; i < whole; ++i) {
                std::uint32_t v;
                std::memcpy(&v, src + 3 * i, 4);
                v &= 0x00FFFFFFu;
                std::memcpy(dst + 4 * i, &v, 4);
            }
            for (i = whole; i < pixels; ++i) {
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
