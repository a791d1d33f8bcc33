/* Built as plain C against the shared library alone: the public header must
 * stand on its own, and a C caller must be able to decode through it. The
 * input is one flat grey 32x16 picture; every output byte must be 136. */
#include "decoder/mpeg_api.h"

#include <stdio.h>
#include <string.h>

static const uint8_t picture[] = {
    /* sequence header: 32x16, aspect 1, rate 3, bit rate, marker, vbv, flags */
    0x00, 0x00, 0x01, 0xB3, 0x02, 0x00, 0x10, 0x13, 0xFF, 0xFF, 0xE0, 0xA0,
    /* group of pictures */
    0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x00, 0x40,
    /* I picture */
    0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,
    /* slice 1, quantiser 8, two flat macroblocks: increment 1, type 1, six
     * blocks of DC size 0 and end of block, then zero padding */
    0x00, 0x00, 0x01, 0x01, 0x43, 0x94, 0xA5, 0x22, 0x2E, 0x52, 0x94, 0x88, 0x80,
    /* the trailer the video control appends */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB7, 0xFF};

struct source {
    const uint8_t* data;
    int size;
    int pos;
};

static int get_byte(void* context) {
    struct source* s = (struct source*)context;
    return s->pos < s->size ? s->data[s->pos++] : -1;
}

static int read_bytes(void* buffer, int size, int count, void* context) {
    struct source* s = (struct source*)context;
    int want = size * count;
    int left = s->size - s->pos;
    int n = want < left ? want : left;
    memcpy(buffer, s->data + s->pos, (size_t)n);
    s->pos += n;
    return n;
}

static int seek(void* context, int offset, int whence) {
    struct source* s = (struct source*)context;
    s->pos = (whence == 0 ? 0 : whence == 1 ? s->pos : s->size) + offset;
    return 0;
}

static uint8_t frame[352 * 288 * 3];

int main(void) {
    struct source in = {picture, (int)sizeof picture, 0};
    DecodeSettings settings = {0, 23, 0};
    int width = 0, height = 0, i;
    DecoderStream* stream = mpeg_init(get_byte, read_bytes, seek, 24);
    if (stream == NULL) {
        fprintf(stderr, "mpeg_init failed\n");
        return 1;
    }
    if (mpeg_decode(stream, &in, &settings, &width, &height, frame) != 0 || width != 32 ||
        height != 16) {
        fprintf(stderr, "mpeg_decode failed (%dx%d)\n", width, height);
        mpeg_exit(stream);
        return 1;
    }
    for (i = 0; i < width * height * 3; ++i) {
        if (frame[i] != 136) {
            fprintf(stderr, "byte %d is %d, not 136\n", i, frame[i]);
            mpeg_exit(stream);
            return 1;
        }
    }
    mpeg_exit(stream);
    printf("decoded %dx%d through the C interface\n", width, height);
    return 0;
}
