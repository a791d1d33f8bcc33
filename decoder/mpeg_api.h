/* Public interface of libtarnvid, the MPEG-1 intra picture decoder.
 *
 * Eight calls over one opaque stream handle. All input is pulled through the
 * three callbacks below; frames are copied into caller memory as packed rows
 * of 3-byte pixels in blue, green, red order. Plain C. */
#ifndef TARNVID_MPEG_API_H
#define TARNVID_MPEG_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DecoderStream DecoderStream;

/* Next input byte as 0..255, or -1 at the end of input. */
typedef int (*TarnvidGetByte)(void* context);
/* Copy up to size * count bytes into buffer; returns the items copied, 0 at
 * the end, negative on an error. The decoder always passes size 1. */
typedef int (*TarnvidReadBytes)(void* buffer, int size, int count, void* context);
/* Move the input position (whence 0 start, 1 current, 2 end). */
typedef int (*TarnvidSeek)(void* context, int offset, int whence);

typedef struct InputCallbacks {
    TarnvidReadBytes read_bytes;
    TarnvidSeek seek;
    TarnvidGetByte get_byte;
} InputCallbacks;

typedef struct DecodeSettings {
    int32_t reserved;
    int32_t output_mode;
    int16_t conversion_variant;
} DecodeSettings;

DecoderStream* mpeg_init(TarnvidGetByte get_byte, TarnvidReadBytes read_bytes, TarnvidSeek seek,
                         int bits_per_pixel);
int mpeg_decode(DecoderStream* stream, void* context, const DecodeSettings* settings, int* width,
                int* height, uint8_t* rgb);
int mpeg_play(DecoderStream* stream, void* context, const DecodeSettings* settings);
void mpeg_exit(DecoderStream* stream);

int mpeg_file_init(DecoderStream* stream, TarnvidGetByte get_byte, TarnvidReadBytes read_bytes,
                   TarnvidSeek seek, void* context, const DecodeSettings* settings);
int mpeg_file_decode(DecoderStream* stream, const DecodeSettings* settings, int* width, int* height,
                     uint8_t* rgb);
int mpeg_file_play(DecoderStream* stream, const DecodeSettings* settings);
void mpeg_file_exit(DecoderStream* stream);

#ifdef __cplusplus
}
#endif

#endif /* TARNVID_MPEG_API_H */
