// The stream's five stored pictures: allocation for a macroblock grid, and
// release.
#pragma once

#include "decoder/decoder_stream.h"

namespace tarnvid {

// Makes sure the store holds pictures for the stream's current mb_width x
// mb_height. The first sequence header allocates it; a later, larger one
// replaces it (dropping every reference). False when memory runs out.
bool ensure_picture_store(DecoderStream* s);

void free_picture_store(DecoderStream* s);

// The default output (blue, green, red at full size) is converted only when
// the picture is handed out, straight into the caller's buffer: the display
// image stays a promise. Its bytes are what they would have been, whatever
// happens in between: before a picture's planes change, the promise moves
// to a copy of them, and anything else that reads or partly writes the
// display image makes it first. A promise is made only for pictures of the
// store's full size, whose conversion covers every byte ever read.

// Marks the display image as the pending default conversion of p's planes,
// when p has the store's full size; false (nothing done) otherwise.
bool defer_default_conversion(const DecoderStream* s, PictureBuffer* p);

// Called before p's planes change.
void keep_display_image(const DecoderStream* s, PictureBuffer* p);

// Makes the display image real (before it is partly overwritten or read
// with another row length).
void write_display_image(const DecoderStream* s, PictureBuffer* p);

// Writes p's frame (p->width x p->height, packed rows) to rgb, as the
// display image holds it.
void hand_out_display_image(const DecoderStream* s, PictureBuffer* p, uint8_t* rgb);

}  // namespace tarnvid
