/*
 * Owns the stream's picture buffers and delays colour conversion of a decoded picture until its
 * pixels are needed. Buffers are sized from the store's macroblock grid, and that grid, not the
 * picture's own, gives the plane offsets and strides used for conversion. A display image marked
 * pending is converted from the live planes, one marked held from the saved copy, and one marked
 * written is already real. The store must therefore be allocated before a picture is deferred, and
 * keep_display_image must run before its planes are overwritten.
 */
#include "decoder/picture_store.h"

#include <cstdlib>
#include <cstring>

#include "decoder/colour_convert.h"

namespace tarnvid {
namespace {

// These modes make ensure_picture_store allocate four times the pixels for the display image.
bool doubled_display(int output_mode) {
    return output_mode == 5 || (output_mode >= 16 && output_mode <= 18);
}

PictureBuffer* allocate_picture(size_t luma_bytes, size_t display_bytes) {
    auto* p = static_cast<PictureBuffer*>(std::calloc(1, sizeof(PictureBuffer)));
    if (p == nullptr) {
        return nullptr;
    }
    // Chroma planes hold a quarter of the luma samples each, so the held copy of all three needs
    // one and a half times the luma size.
    p->luminance = static_cast<uint8_t*>(std::calloc(luma_bytes, 1));
    p->cr = static_cast<uint8_t*>(std::calloc(luma_bytes / 4, 1));
    p->cb = static_cast<uint8_t*>(std::calloc(luma_bytes / 4, 1));
    p->display = static_cast<uint8_t*>(std::calloc(display_bytes, 1));
    p->held_planes = static_cast<uint8_t*>(std::calloc(luma_bytes + luma_bytes / 2, 1));
    // One failed allocation gives up the whole picture. free accepts null, so the buffers need no
    // separate checks.
    if (!p->luminance || !p->cr || !p->cb || !p->display || !p->held_planes) {
        std::free(p->luminance);
        std::free(p->cr);
        std::free(p->cb);
        std::free(p->display);
        std::free(p->held_planes);
        std::free(p);
        return nullptr;
    }
    return p;
}

size_t store_luma_bytes(const DecoderStream* s) {
    // A macroblock covers 16 x 16 = 256 luma samples, so a 22 x 18 grid gives 101376 bytes.
    return static_cast<size_t>(256) * static_cast<size_t>(s->store_mb_width) *
           static_cast<size_t>(s->store_mb_height);
}

// The planes the display image's promise is about.
struct Planes {
    const uint8_t* luminance;
    const uint8_t* cr;
    const uint8_t* cb;
};

Planes promised_planes(const DecoderStream* s, const PictureBuffer* p) {
    if (p->display_image == DisplayImage::held) {
        const size_t luma = store_luma_bytes(s);
        // The order is luminance, cr, cb, as keep_display_image writes it. With 101376 luma bytes,
        // cr starts there and cb at 126720.
        return {p->held_planes, p->held_planes + luma, p->held_planes + luma + luma / 4};
    }
    return {p->luminance, p->cr, p->cb};
}

// The default conversion of the promised planes (the store's full size),
// its top-left width x height written to out rows of out_stride bytes.
void convert_promise(const DecoderStream* s, const PictureBuffer* p, int width, int height,
                     uint8_t* out, int out_stride) {
    const Planes planes = promised_planes(s, p);
    const int cols = 16 * s->store_mb_width;
    tarnvid_yuv420_to_bgr(planes.luminance, planes.cb, planes.cr, cols, cols / 2, width, height,
                          out, out_stride);
}

}  // namespace

void free_picture_store(DecoderStream* s) {
    for (PictureBuffer*& p : s->picture_store) {
        if (p != nullptr) {
            std::free(p->luminance);
            std::free(p->cr);
            std::free(p->cb);
            std::free(p->display);
            std::free(p->held_planes);
            std::free(p);
            p = nullptr;
        }
    }
    // These pointed into the pictures just freed. The zero grid makes the next
    // ensure_picture_store allocate again.
    s->past_picture = nullptr;
    s->future_picture = nullptr;
    s->display_picture = nullptr;
    s->store_mb_width = 0;
    s->store_mb_height = 0;
}

bool ensure_picture_store(DecoderStream* s) {
    // The first slot stands for all of them, because a failed allocation empties the whole store.
    if (s->picture_store[0] != nullptr && s->mb_width <= s->store_mb_width &&
        s->mb_height <= s->store_mb_height) {
        return true;
    }
    // Each dimension keeps its larger value: a 22 x 18 store asked for 20 x 30 becomes 22 x 30.
    // This must come before free_picture_store, which zeroes the old grid.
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

bool defer_default_conversion(const DecoderStream* s, PictureBuffer* p) {
    if (p->mb_width != s->store_mb_width || p->mb_height != s->store_mb_height) {
        return false;
    }
    p->display_image = DisplayImage::pending;
    return true;
}

void keep_display_image(const DecoderStream* s, PictureBuffer* p) {
    // A held promise must not be copied again, since the live planes may have changed since the
    // first copy.
    if (p->display_image != DisplayImage::pending) {
        return;
    }
    const size_t luma = store_luma_bytes(s);
    std::memcpy(p->held_planes, p->luminance, luma);
    std::memcpy(p->held_planes + luma, p->cr, luma / 4);
    std::memcpy(p->held_planes + luma + luma / 4, p->cb, luma / 4);
    p->display_image = DisplayImage::held;
}

void write_display_image(const DecoderStream* s, PictureBuffer* p) {
    if (p->display_image == DisplayImage::written) {
        return;
    }
    const int cols = 16 * s->store_mb_width;
    convert_promise(s, p, cols, 16 * s->store_mb_height, p->display, cols * 3);
    p->display_image = DisplayImage::written;
}

void hand_out_display_image(const DecoderStream* s, PictureBuffer* p, uint8_t* rgb) {
    const int row_bytes = p->width * 3;
    // The display image is read with rows of the picture's own length.
    if (p->display_image != DisplayImage::written && p->mb_width == s->store_mb_width) {
        // The promise stays as it is, so handing out the same picture again converts it again.
        convert_promise(s, p, p->width, p->height, rgb, row_bytes);
        return;
    }
    write_display_image(s, p);
    // Rows are padded to whole macroblocks in the display image but packed in the output: a width
    // of 350 copies 1050 bytes from every 1056.
    const size_t stride = static_cast<size_t>(16 * p->mb_width) * 3;
    for (int r = 0; r < p->height; ++r) {
        std::memcpy(rgb + static_cast<size_t>(r) * static_cast<size_t>(row_bytes),
                    p->display + static_cast<size_t>(r) * stride, static_cast<size_t>(row_bytes));
    }
}

}  // namespace tarnvid
