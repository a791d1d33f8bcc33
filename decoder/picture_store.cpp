#include "decoder/picture_store.h"

#include <cstdlib>

namespace tarnvid {
namespace {

bool doubled_display(int output_mode) {
    return output_mode == 5 || (output_mode >= 16 && output_mode <= 18);
}

PictureBuffer* allocate_picture(size_t luma_bytes, size_t display_bytes) {
    auto* p = static_cast<PictureBuffer*>(std::calloc(1, sizeof(PictureBuffer)));
    if (p == nullptr) {
        return nullptr;
    }
    p->luminance = static_cast<uint8_t*>(std::calloc(luma_bytes, 1));
    p->cr = static_cast<uint8_t*>(std::calloc(luma_bytes / 4, 1));
    p->cb = static_cast<uint8_t*>(std::calloc(luma_bytes / 4, 1));
    p->display = static_cast<uint8_t*>(std::calloc(display_bytes, 1));
    if (!p->luminance || !p->cr || !p->cb || !p->display) {
        std::free(p->luminance);
        std::free(p->cr);
        std::free(p->cb);
        std::free(p->display);
        std::free(p);
        return nullptr;
    }
    return p;
}

}  // namespace

void free_picture_store(DecoderStream* s) {
    for (PictureBuffer*& p : s->picture_store) {
        if (p != nullptr) {
            std::free(p->luminance);
            std::free(p->cr);
            std::free(p->cb);
            std::free(p->display);
            std::free(p);
            p = nullptr;
        }
    }
    s->past_picture = nullptr;
    s->future_picture = nullptr;
    s->display_picture = nullptr;
    s->store_mb_width = 0;
    s->store_mb_height = 0;
}

bool ensure_picture_store(DecoderStream* s) {
    if (s->picture_store[0] != nullptr && s->mb_width <= s->store_mb_width &&
        s->mb_height <= s->store_mb_height) {
        return true;
    }
    const int32_t mb_width = s->mb_width > s->store_mb_width ? s->mb_width : s->store_mb_width;
    const int32_t mb_height = s->mb_height > s->store_mb_height ? s->mb_height : s->store_mb_height;
    free_picture_store(s);

    int bytes_per_pixel = s->bits_per_pixel / 8;
    if (bytes_per_pixel <= 0) {
        bytes_per_pixel = 1;
    } else if (bytes_per_pixel == 3) {
        bytes_per_pixel = 4;
    }
    const size_t scale = doubled_display(s->output_mode) ? 4 : 1;
    const size_t luma =
        static_cast<size_t>(256) * static_cast<size_t>(mb_width) * static_cast<size_t>(mb_height);
    // At least 3 bytes a pixel, so that the copy to the caller always stays
    // inside the display image.
    const size_t display =
        luma * scale * static_cast<size_t>(bytes_per_pixel < 3 ? 3 : bytes_per_pixel);
    for (PictureBuffer*& p : s->picture_store) {
        p = allocate_picture(luma, display);
        if (p == nullptr) {
            free_picture_store(s);
            return false;
        }
    }
    s->store_mb_width = mb_width;
    s->store_mb_height = mb_height;
    return true;
}

}  // namespace tarnvid
