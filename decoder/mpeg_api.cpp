// The stream object and the eight exported calls.
#include "decoder/mpeg_api.h"

#include <cstdlib>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/code_tables.h"
#include "decoder/colour_convert.h"
#include "decoder/decoder_stream.h"
#include "decoder/picture_layer.h"
#include "decoder/picture_store.h"

#define TARNVID_EXPORT extern "C" __attribute__((visibility("default")))

namespace tarnvid {
namespace {

// Goes back to the built-in intra matrix and a flat 16 for non-intra blocks. The version number
// rises with the intra matrix, as it does when parse_sequence_header loads a new one.
void set_default_matrices(DecoderStream* s) {
    std::memcpy(s->intra_quantizer_matrix, default_intra_quantizer_matrix.data(), 64);
    ++s->intra_matrix_version;
    std::memset(s->non_intra_quantizer_matrix, 16, 64);
}

DecoderStream* create_stream(int bytes) {
    if (bytes < 4) {
        return nullptr;
    }
    // Zeroed memory matters: the picture pointers start null, which hand_out takes as no picture
    // yet, and mpeg_exit can free blocks that were never read.
    auto* s = static_cast<DecoderStream*>(std::calloc(1, sizeof(DecoderStream)));
    if (s == nullptr) {
        return nullptr;
    }
    // Rounds up to whole words, then holds one back: 4096 bytes make 1024 words and a capacity of
    // 1023. Allocation and buffer_capacity must use the same count.
    const int32_t words = (bytes + 3) / 4;
    s->buffer = allocate_words(words - 1);
    if (s->buffer == nullptr) {
        std::free(s);
        return nullptr;
    }
    s->buffer_capacity = words - 1;
    s->word_ptr = s->buffer;
    s->system_layer = -1;
    set_default_matrices(s);
    return s;
}

bool build_process_tables() {
    // The code tables and the clamp table are constant data; the colour
    // tables are filled once per process.
    static bool built = false;
    // A failed build leaves the flag false, so the next mpeg_init tries again.
    if (!built) {
        built = build_colour_tables() != 0;
    }
    return built;
}

void apply_settings(DecoderStream* s, void* context, const DecodeSettings* settings) {
    s->callback_context = context;
    s->output_mode = settings->output_mode;
    s->conversion_variant = settings->conversion_variant;
}

// Hands the display picture out as packed blue, green, red rows.
int hand_out(DecoderStream* s, int* width, int* height, uint8_t* rgb) {
    PictureBuffer* p = s->display_picture;
    if (p == nullptr) {
        return -1;
    }
    *width = p->width;
    *height = p->height;
    hand_out_display_image(s, p, rgb);
    return 0;
}

// Runs the parse loop over one whole input.
bool decode_whole_input(DecoderStream* s, const DecodeSettings* settings) {
    // The first step must find a sequence header; if it does not, decode_step has already reset
    // the stream. A later parse error ends the loop through stream_ended, so this still returns
    // true.
    if (decode_step(s, 1, settings) == nullptr) {
        return false;
    }
    while (!s->stream_ended) {
        decode_step(s, 0, settings);
    }
    return true;
}

// A file is over once its input is exhausted and every buffered word has
// been parsed. (Stopping at exhaustion alone would drop the pictures still
// in the buffer, up to 64,000 bytes of them.)
bool file_finished(const DecoderStream* s) {
    return s->input_exhausted && s->words_left <= 0;
}

// Runs the parse loop until a picture completes or the stream stops.
void decode_next_picture(DecoderStream* s, const DecodeSettings* settings) {
    // Cleared first, because the flag is still set from the previous picture. The end code and
    // error_exit set it too, so the loop also ends when no new picture came.
    s->picture_done = 0;
    while (!s->picture_done) {
        decode_step(s, 0, settings);
    }
}

}  // namespace

// Forgets the pictures and the buffered input but keeps the allocations, so the handle can decode
// again. Locks are cleared along with the references, since parse_picture_header never picks a
// locked buffer.
void reset_stream(DecoderStream* s) {
    s->past_picture = nullptr;
    s->future_picture = nullptr;
    s->display_picture = nullptr;
    for (PictureBuffer* p : s->picture_store) {
        if (p != nullptr) {
            p->locks = 0;
        }
    }
    set_default_matrices(s);
    s->words_left = 0;
    s->bit_offset = 0;
    s->word_ptr = s->buffer;
    s->stream_ended = 0;
    s->input_exhausted = 0;
}

}  // namespace tarnvid

using tarnvid::DecoderStream;

TARNVID_EXPORT DecoderStream* mpeg_init(TarnvidGetByte get_byte, TarnvidReadBytes read_bytes,
                                        TarnvidSeek seek, int bits_per_pixel) {
    // Frames are handed out at 3 bytes a pixel, which only 24 bits or more
    // provide; other depths are refused.
    if (bits_per_pixel < 24 || !tarnvid::build_process_tables()) {
        return nullptr;
    }
    DecoderStream* s = tarnvid::create_stream(tarnvid::kBufferWords * 4);
    if (s == nullptr) {
        return nullptr;
    }
    s->bits_per_pixel = bits_per_pixel;
    // InputCallbacks orders its members differently from the parameters: read, seek, then get
    // byte.
    s->callbacks = {read_bytes, seek, get_byte};
    return s;
}

TARNVID_EXPORT int mpeg_decode(DecoderStream* s, void* context, const DecodeSettings* settings,
                               int* width, int* height, uint8_t* rgb) {
    if (s == nullptr || settings == nullptr || width == nullptr || height == nullptr ||
        rgb == nullptr) {
        return -1;
    }
    tarnvid::apply_settings(s, context, settings);
    if (!tarnvid::decode_whole_input(s, settings)) {
        return -1;
    }
    // Copied out before the reset, which clears display_picture; the other way round hand_out
    // would return -1.
    const int result = tarnvid::hand_out(s, width, height, rgb);
    tarnvid::reset_stream(s);
    return result;
}

// The same run as mpeg_decode without the copy at the end. A result of 0 means that a sequence
// header was found, not that the whole input parsed.
TARNVID_EXPORT int mpeg_play(DecoderStream* s, void* context, const DecodeSettings* settings) {
    if (s == nullptr || settings == nullptr) {
        return -1;
    }
    tarnvid::apply_settings(s, context, settings);
    if (!tarnvid::decode_whole_input(s, settings)) {
        return -1;
    }
    tarnvid::reset_stream(s);
    return 0;
}

// Releases what the stream owns; the struct goes last because the rest is reached through it. The
// handle must not be used afterwards.
TARNVID_EXPORT void mpeg_exit(DecoderStream* s) {
    if (s == nullptr) {
        return;
    }
    using tarnvid::free_block;
    free_block(s->sequence_extension_data);
    free_block(s->sequence_user_data);
    free_block(s->gop_extension_data);
    free_block(s->gop_user_data);
    free_block(s->extra_information_picture);
    free_block(s->picture_extension_data);
    free_block(s->picture_user_data);
    free_block(s->extra_information_slice);
    tarnvid::free_picture_store(s);
    std::free(s->buffer);
    std::free(s);
}

TARNVID_EXPORT int mpeg_file_init(DecoderStream* s, TarnvidGetByte get_byte,
                                  TarnvidReadBytes read_bytes, TarnvidSeek seek, void* context,
                                  const DecodeSettings* settings) {
    if (s == nullptr || settings == nullptr) {
        return -1;
    }
    s->callback_context = context;
    s->output_mode = settings->output_mode;
    // Kept for mpeg_file_exit, which puts them back. A second init without that exit would
    // overwrite the saved set with the first file's callbacks.
    s->saved_callbacks = s->callbacks;
    s->callbacks = {read_bytes, seek, get_byte};
    return tarnvid::decode_step(s, 1, settings) == nullptr ? -1 : 0;
}

TARNVID_EXPORT int mpeg_file_decode(DecoderStream* s, const DecodeSettings* settings, int* width,
                                    int* height, uint8_t* rgb) {
    if (s == nullptr || settings == nullptr || width == nullptr || height == nullptr ||
        rgb == nullptr || tarnvid::file_finished(s)) {
        return -1;
    }
    // The end of the file is tested before decoding, not after, so a picture that uses up the last
    // buffered word is still handed out.
    tarnvid::decode_next_picture(s, settings);
    return tarnvid::hand_out(s, width, height, rgb);
}

TARNVID_EXPORT int mpeg_file_play(DecoderStream* s, const DecodeSettings* settings) {
    if (s == nullptr || settings == nullptr || tarnvid::file_finished(s)) {
        return -1;
    }
    tarnvid::decode_next_picture(s, settings);
    return 0;
}

TARNVID_EXPORT void mpeg_file_exit(DecoderStream* s) {
    if (s == nullptr) {
        return;
    }
    // The reset leaves the callbacks alone, so they are restored separately; the handle can then
    // serve mpeg_decode or another file.
    tarnvid::reset_stream(s);
    s->callbacks = s->saved_callbacks;
}
