/* The public header must stay plain C: this file is compiled as C. */
#include "tarnpic/jpeg_api.h"

int tarnpic_c_header_check(void);

int tarnpic_c_header_check(void) {
    TarnpicHandle handle = jpeg_init(0, 0, 0, 0);
    int32_t width = 0, height = 0;
    static uint8_t rgb[TARNPIC_MAX_WIDTH * TARNPIC_MAX_HEIGHT * 3];
    return jpeg_decode(handle, 0, 0, &width, &height, rgb);
}
