/*
 * Walks the video stream in bounded steps and turns it into finished pictures. decode_step looks
 * at the next 32 bits and chooses a header parser or the slice loop; the sequence header sizes the
 * picture store, a picture header claims an unlocked buffer as display_picture, and the slice loop
 * fills it. When the slices end, complete_picture converts the buffer and moves the references
 * along. Position and predictors live in the stream, so a step can stop inside a slice and the
 * next one carries on.
 */
#include "decoder/picture_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/code_tables.h"
#include "decoder/colour_convert.h"
#include "decoder/macroblock.h"
#include "decoder/picture_store.h"

namespace tarnvid {

// Cleared by a fresh start and set once a picture header has been parsed; end_of_slices treats
// slices that end while it is 0 as an error.
int picture_seen = 0;

namespace {

// Limits the work of one step. A 352x288 picture has 22 x 18 = 396 macroblocks, so sent as a
// single slice it takes four steps: 100, 100, 100 and 96.
constexpr int kMacroblocksPerStep = 100;
constexpr int kIntraPicture = 1;
constexpr int kPredictedPicture = 2;
constexpr int kBidirectionalPicture = 3;
constexpr int kDcPicture = 4;

void read_matrix(DecoderStream* s, uint8_t* matrix) {
    for (int k = 0; k < 64; ++k) {
        matrix[zigzag_scan[k]] = static_cast<uint8_t>(read_bits(s, 8));
    }
}

// An extension block, then a user-data block, each optional.
void read_extension_and_user_data(DecoderStream* s, uint8_t*& extension, uint8_t*& user) {
    // Peeking leaves a code that does not match unread for decode_step. The old block is freed
    // before its pointer is replaced, or it would leak.
    if (peek_bits(s, 32) == kExtensionStartCode) {
        skip_word(s);
        free_block(extension);
        extension = read_extension_block(s);
    }
    if (peek_bits(s, 32) == kUserDataStartCode) {
        skip_word(s);
        free_block(user);
        user = read_extension_block(s);
    }
}

// Sets both flags so that the whole-input loop and the per-picture loop each end. The result is
// not null, so the failure shows in stream_ended and not in the return value.
DecoderStream* error_exit(DecoderStream* s) {
    next_start_code(s);
    s->stream_ended = 1;
    s->picture_done = 1;
    return s;
}

// A start code other than a slice ended the slices: the picture is complete
// if one is being decoded.
DecoderStream* end_of_slices(DecoderStream* s, const DecodeSettings* settings) {
    if (!picture_seen) {
        return error_exit(s);
    }
    if (settings != nullptr) {
        complete_picture(s);
    }
    return s;
}

bool is_reconstructed(int coding_type) {
    return coding_type == kIntraPicture || coding_type == kDcPicture;
}

// The slice loop: up to 100 macroblocks, or up to the next start code.
DecoderStream* run_macroblocks(DecoderStream* s, const DecodeSettings* settings) {
    if (s->display_picture == nullptr) {
        return error_exit(s);  // slice data without a picture to hold it
    }
    keep_display_image(s, s->display_picture);  // the planes are about to change
    if (!is_reconstructed(s->picture_coding_type)) {
        // Predicted pictures are not reconstructed: their slices are skipped
        // whole and the picture repeats a reference (complete_picture).
        if (next_start_code(s) != 1) {
            return error_exit(s);
        }
        const uint32_t code = peek_bits(s, 32);
        if (is_slice_start_code(code) || code == kSequenceErrorCode) {
            return s;
        }
        return end_of_slices(s, settings);
    }
    for (int n = 0; n < kMacroblocksPerStep; ++n) {
        // A start code opens with 23 zero bits, a run that valid macroblock data does not contain,
        // so anything else here is another macroblock.
        if (peek_bits(s, 23) != 0) {
            if (decode_macroblock(s) != 1) {
                return error_exit(s);
            }
            continue;
        }
        if (next_start_code(s) != 1) {
            return error_exit(s);
        }
        const uint32_t code = peek_bits(s, 32);
        if (is_slice_start_code(code) || code == kSequenceErrorCode) {
            return s;
        }
        return end_of_slices(s, settings);
    }
    // The slice may end right at the 100th macroblock, so the test is made once more before the
    // step returns.
    if (peek_bits(s, 23) != 0) {
        return s;  // the next step continues this slice
    }
    if (next_start_code(s) != 1) {
        return error_exit(s);
    }
    if (is_slice_start_code(peek_bits(s, 32))) {
        return s;
    }
    return end_of_slices(s, settings);
}

// Planes of a picture that is not reconstructed repeat a reference picture.
void repeat_reference(DecoderStream* s) {
    PictureBuffer* target = s->display_picture;
    PictureBuffer* source = s->future_picture;
    if (s->picture_coding_type == kBidirectionalPicture && s->past_picture != nullptr) {
        source = s->past_picture;
    }
    if (source == nullptr || source == target) {
        return;
    }
    keep_display_image(s, target);
    // A macroblock holds 256 luminance samples and 64 in each colour plane, hence luma / 4. A
    // store of 22 x 18 macroblocks gives 101376 and 25344 bytes.
    const size_t luma = static_cast<size_t>(256) * static_cast<size_t>(s->store_mb_width) *
                        static_cast<size_t>(s->store_mb_height);
    std::memcpy(target->luminance, source->luminance, luma);
    std::memcpy(target->cr, source->cr, luma / 4);
    std::memcpy(target->cb, source->cb, luma / 4);
}

}  // namespace

// Nulls the owner's pointer through the reference, so a second call does nothing.
void free_block(uint8_t*& block) {
    std::free(block);
    block = nullptr;
}

int parse_sequence_header(DecoderStream* s) {
    skip_word(s);
    const auto width = static_cast<int32_t>(read_bits(s, 12));
    const auto height = static_cast<int32_t>(read_bits(s, 12));
    // Sizes are taken only once accepted, so a refused header never leaves a
    // size the picture store was not made for.
    if (width > kMaxWidth || height > kMaxHeight || width == 0 || height == 0) {
        return -1;
    }
    s->horizontal_size = width;
    s->vertical_size = height;
    // Partial macroblocks count as whole: a width of 360 gives 375 / 16 = 23. This comes before
    // ensure_picture_store, which is handed just the stream and so needs the new sizes in it.
    s->mb_width = (width + 15) / 16;
    s->mb_height = (height + 15) / 16;
    if (!ensure_picture_store(s)) {
        return -1;
    }
    s->pel_aspect_ratio = static_cast<uint8_t>(read_bits(s, 4));
    s->picture_rate = static_cast<uint8_t>(read_bits(s, 4));
    s->bit_rate = static_cast<int32_t>(read_bits(s, 18));
    skip_bits(s, 1);  // marker bit
    s->vbv_buffer_size = static_cast<int32_t>(read_bits(s, 10));
    s->constrained_parameters_flag = static_cast<int32_t>(read_bits(s, 1));
    if (read_bits(s, 1) != 0) {
        read_matrix(s, s->intra_quantizer_matrix);
        ++s->intra_matrix_version;
    }
    if (read_bits(s, 1) != 0) {
        read_matrix(s, s->non_intra_quantizer_matrix);
    }
    if (next_start_code(s) != 1) {
        return -10;
    }
    read_extension_and_user_data(s, s->sequence_extension_data, s->sequence_user_data);
    return 1;
}

int parse_gop_header(DecoderStream* s) {
    skip_word(s);
    s->drop_frame_flag = static_cast<int32_t>(read_bits(s, 1));
    s->time_code_hours = static_cast<int32_t>(read_bits(s, 5));
    s->time_code_minutes = static_cast<int32_t>(read_bits(s, 6));
    skip_bits(s, 1);  // marker bit
    s->time_code_seconds = static_cast<int32_t>(read_bits(s, 6));
    s->time_code_pictures = static_cast<int32_t>(read_bits(s, 6));
    s->closed_gop = static_cast<int32_t>(read_bits(s, 1));
    s->broken_link = static_cast<int32_t>(read_bits(s, 1));
    if (next_start_code(s) != 1) {
        return -10;
    }
    read_extension_and_user_data(s, s->gop_extension_data, s->gop_user_data);
    return 1;
}

int parse_picture_header(DecoderStream* s) {
    skip_word(s);
    s->temporal_reference = static_cast<int32_t>(read_bits(s, 10));
    s->picture_coding_type = static_cast<int32_t>(read_bits(s, 3));
    s->vbv_delay = static_cast<int32_t>(read_bits(s, 16));
    free_block(s->extra_information_picture);
    s->extra_information_picture = read_extra_information(s);
    if (next_start_code(s) != 1) {
        return -10;
    }
    read_extension_and_user_data(s, s->picture_extension_data, s->picture_user_data);
    for (PictureBuffer* p : s->picture_store) {
        // Takes the first buffer that no reference lock holds. Past and future may both be locked,
        // so decoding then needs a third buffer; with none free the header fails.
        if (p != nullptr && p->locks == 0) {
            keep_display_image(s, p);  // decoding into it follows
            s->display_picture = p;
            p->mb_width = s->mb_width;
            p->mb_height = s->mb_height;
            p->width = s->horizontal_size;
            p->height = s->vertical_size;
            return 1;
        }
    }
    return -10;
}

// Expects the reader at a slice start code: the first 24 bits are its prefix, and its last byte is
// the macroblock row counted from 1.
int parse_slice_header(DecoderStream* s) {
    skip_bits(s, 24);
    s->slice_vertical_position = static_cast<int32_t>(read_bits(s, 8));
    s->quantizer_scale = static_cast<int32_t>(read_bits(s, 5));
    free_block(s->extra_information_slice);
    s->extra_information_slice = read_extra_information(s);
    // Set one before the row's first macroblock, because the address increment is at least 1. Row
    // 3 of a picture 22 macroblocks wide gives 2 * 22 - 1 = 43, and an increment of 1 leads to 44.
    s->mb_address = (s->slice_vertical_position - 1) * s->mb_width - 1;
    // -2 does not directly precede any address, not even 0, so no macroblock from before this
    // slice counts as the previous intra one. The predictors restart as well, which keeps slices
    // independent.
    s->past_intra_address = -2;
    s->dc_predictor[0] = s->dc_predictor[1] = s->dc_predictor[2] = 8192;
    for (int32_t& mv : s->motion_vector_predictors) {
        mv = 0;
    }
    return 1;
}

// Finishes display_picture and puts pictures in display order. References are shown one behind:
// for references A, B and C in turn, display_picture ends as A, A and B, and the end code then
// brings C. Bidirectional and D pictures are shown at once and do not become references.
void complete_picture(DecoderStream* s) {
    PictureBuffer* picture = s->display_picture;
    if (picture == nullptr) {
        return;
    }
    if (!is_reconstructed(s->picture_coding_type)) {
        repeat_reference(s);
    }
    // Must run before the swap below, while display_picture is still the picture just decoded.
    convert_picture(s);
    s->picture_done = 1;
    if (s->picture_coding_type != kIntraPicture && s->picture_coding_type != kPredictedPicture) {
        return;
    }
    if (s->future_picture == nullptr) {
        s->future_picture = picture;
        picture->locks |= kFutureLock;
        return;
    }
    // Dropping the past lock returns that buffer to parse_picture_header; the other reference then
    // trades its future lock for the past one.
    if (s->past_picture != nullptr) {
        s->past_picture->locks &= ~kPastLock;
    }
    s->past_picture = s->future_picture;
    s->past_picture->locks &= ~kFutureLock;
    s->past_picture->locks |= kPastLock;
    s->future_picture = picture;
    picture->locks |= kFutureLock;
    s->display_picture = s->past_picture;
}

DecoderStream* decode_step(DecoderStream* s, int fresh_start, const DecodeSettings* settings) {
    if (s == nullptr) {
        return nullptr;
    }
    if (fresh_start) {
        s->system_layer = -1;
        s->carry_bytes = 0;
        s->carry_word = 0;
        s->end_code_appended = 0;
        next_start_code(s);
        if (peek_bits(s, 32) != kSequenceHeaderCode) {
            reset_stream(s);
            std::fputs("first NOT SEQ_START failure\n", stdout);
            return nullptr;
        }
        picture_seen = 0;
    }
    for (;;) {
        const uint32_t code = peek_bits(s, 32);
        if (code == kSequenceHeaderCode) {
            if (parse_sequence_header(s) != 1) {
                return error_exit(s);
            }
            continue;
        }
        if (code == kGroupStartCode) {
            if (parse_gop_header(s) != 1) {
                return error_exit(s);
            }
            continue;
        }
        if (code == kPictureStartCode) {
            if (parse_picture_header(s) != 1) {
                return error_exit(s);
            }
            parse_slice_header(s);
            picture_seen = 1;
            return run_macroblocks(s, settings);
        }
        if (is_slice_start_code(code)) {
            parse_slice_header(s);
            return run_macroblocks(s, settings);
        }
        if (code == kSequenceEndCode || code == kSystemEndCode) {
            // The newest reference was held back by complete_picture, and no later one will push
            // it out.
            if (s->future_picture != nullptr) {
                s->display_picture = s->future_picture;
            }
            s->stream_ended = 1;
            s->picture_done = 1;
            if (s->system_layer != 0) {
                s->carry_bytes = 0;
                s->carry_word = 0;
            }
            // Consumed, so that stepping through a file goes on with what
            // follows the end code instead of meeting it again.
            skip_word(s);
            next_start_code(s);
            return s;
        }
        if (code == kSequenceErrorCode) {
            skip_word(s);  // consumed, so that a file resumes after it
            return error_exit(s);
        }
        if (is_start_code(code)) {
            // A start code no header takes (reserved codes, system codes in
            // a video stream, stray extension or user data): skipped, so the
            // loop always moves on.
            skip_word(s);
            if (next_start_code(s) != 1) {
                return error_exit(s);
            }
            return s;
        }
        // No start code means the middle of a slice: an earlier step stopped at its macroblock
        // limit, and address and predictors carry on from the stream.
        return run_macroblocks(s, settings);
    }
}

}  // namespace tarnvid
