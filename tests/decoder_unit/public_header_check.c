/* The public header must stand on its own as plain C. */
#include "decoder/mpeg_api.h"

int tarnvid_public_header_is_c(void);
int tarnvid_public_header_is_c(void) {
    DecodeSettings settings = {0, 23, 0};
    InputCallbacks callbacks = {0, 0, 0};
    (void)callbacks;
    return settings.output_mode + (int)sizeof(DecoderStream*);
}
