// The decoder's stream record, one stored picture, and the few process-wide
// flags. Every stage of the decoder works on one DecoderStream.
#pragma once

#include <cstdint>

#include "decoder/mpeg_api.h"

namespace tarnvid {

// Words of stream data a fresh stream buffers (64,000 bytes).
inline constexpr int kBufferWords = 16000;
// Zero words kept after every buffer's capacity. Readers may run past the
// valid data by at most one macroblock (six blocks of under 57 words) before
// a check stops them; the slack keeps those reads inside the allocation.
inline constexpr int kBufferSlackWords = 1024;
inline constexpr int kPictureStoreSize = 5;
inline constexpr int kMaxWidth = 352;
inline constexpr int kMaxHeight = 288;

// Locks of a stored picture.
inline constexpr int kPastLock = 2;
inline constexpr int kFutureLock = 4;

// What a stored picture's display image holds (see picture_store.h).
enum class DisplayImage : int32_t {
    written,  // `display` itself
    pending,  // the default conversion of the planes, not yet made
    held,     // the default conversion of `held_planes`, not yet made
};

struct PictureBuffer {
    uint8_t* luminance = nullptr;
    uint8_t* cr = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* display = nullptr;
    int32_t locks = 0;
    DisplayImage display_image = DisplayImage::written;
    uint8_t* held_planes = nullptr;  // luminance, cr, cb in a row, the store's size
    // Geometry the picture was decoded with, so that conversion and the copy
    // to the caller never step outside what this picture holds.
    int32_t mb_width = 0;
    int32_t mb_height = 0;
    int32_t width = 0;
    int32_t height = 0;
};

}  // namespace tarnvid

// The handle of the public interface, completed here for the decoder's stages.
struct DecoderStream {
    using PictureBuffer = tarnvid::PictureBuffer;
    static constexpr int kPictureStoreSize = tarnvid::kPictureStoreSize;

    // Sequence header.
    int32_t horizontal_size = 0;
    int32_t vertical_size = 0;
    int32_t mb_height = 0;
    int32_t mb_width = 0;
    uint8_t pel_aspect_ratio = 0;
    uint8_t picture_rate = 0;
    int32_t bit_rate = 0;
    int32_t vbv_buffer_size = 0;
    int32_t constrained_parameters_flag = 0;
    uint8_t intra_quantizer_matrix[64] = {};
    uint8_t non_intra_quantizer_matrix[64] = {};
    uint8_t* sequence_extension_data = nullptr;
    uint8_t* sequence_user_data = nullptr;

    // Group of pictures header.
    int32_t drop_frame_flag = 0;
    int32_t time_code_hours = 0;
    int32_t time_code_minutes = 0;
    int32_t time_code_seconds = 0;
    int32_t time_code_pictures = 0;
    int32_t closed_gop = 0;
    int32_t broken_link = 0;
    uint8_t* gop_extension_data = nullptr;
    uint8_t* gop_user_data = nullptr;

    // Picture header.
    int32_t temporal_reference = 0;
    int32_t picture_coding_type = 0;
    int32_t vbv_delay = 0;
    uint8_t* extra_information_picture = nullptr;
    uint8_t* picture_extension_data = nullptr;
    uint8_t* picture_user_data = nullptr;

    // Slice header.
    int32_t slice_vertical_position = 0;
    int32_t quantizer_scale = 0;
    uint8_t* extra_information_slice = nullptr;

    // Macroblock and block state.
    int32_t mb_address = 0;
    int32_t past_intra_address = 0;
    int32_t macroblock_intra = 0;
    int16_t dc_predictor[3] = {};  // luminance, Cr, Cb
    int32_t motion_vector_predictors[4] = {};
    alignas(32) int16_t coeff_block[64] = {};
    // Per scan index, for the block layer: 2 x quantizer_scale x intra
    // matrix in the high half, the block position and its row and column
    // bits in the low half; rebuilt when the scale or the matrix (its
    // version) changes.
    uint32_t intra_matrix_version = 0;
    int32_t scaled_matrix_scale = -1;
    uint32_t scaled_matrix_version = 0;
    uint64_t scaled_scan[64] = {};
    // Set with the scaled matrix when every short code dequantises to a
    // nonzero value inside the coefficient bounds (no zero test, no clamp).
    int32_t scaled_matrix_unclamped = 0;

    // Bit reader: words hold four stream bytes, the first one most significant.
    int32_t bit_offset = 0;
    uint32_t* word_ptr = nullptr;
    int32_t words_left = 0;
    uint32_t* buffer = nullptr;
    int32_t buffer_capacity = 0;
    int32_t stream_ended = 0;

    // Input layer.
    int32_t system_layer = -1;
    int32_t carry_bytes = 0;
    uint32_t carry_word = 0;  // carried bytes in stream order from the top byte down
    int32_t input_exhausted = 0;
    int32_t end_code_appended = 0;
    int32_t audio_stream_id = 0;
    int32_t video_stream_id = 0;
    int32_t other_stream_id = 0;

    // Call state.
    int32_t picture_done = 0;
    void* callback_context = nullptr;

    // Output settings.
    int32_t bits_per_pixel = 0;
    int32_t output_mode = 0;
    int32_t conversion_variant = 0;

    // Pictures.
    PictureBuffer* past_picture = nullptr;
    PictureBuffer* future_picture = nullptr;
    PictureBuffer* display_picture = nullptr;
    PictureBuffer* picture_store[kPictureStoreSize] = {};
    int32_t store_mb_width = 0;  // macroblock grid the store was allocated for
    int32_t store_mb_height = 0;

    // Callbacks in use, then the ones mpeg_file_init set aside.
    InputCallbacks callbacks = {};
    InputCallbacks saved_callbacks = {};
};

namespace tarnvid {

using ::DecoderStream;

// Set once a picture header and its first slice have been parsed; cleared by
// every fresh start. One flag for all streams, as the parse loop expects.
extern int picture_seen;

// Back to the empty state between inputs (references dropped, default
// matrices, empty bit buffer). The picture store and parsed fields stay.
void reset_stream(DecoderStream* s);

// Frees a byte block field and sets it to null.
void free_block(uint8_t*& block);

}  // namespace tarnvid
