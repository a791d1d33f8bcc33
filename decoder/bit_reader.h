// Bit reader over the stream's word buffer, start-code search, extension and
// extra-information blocks, and the fill from the caller's input (video
// elementary streams here; system streams in system_layer.h).
#pragma once

#include <cstdint>

#include "decoder/decoder_stream.h"

namespace tarnvid {

inline constexpr uint32_t kPictureStartCode = 0x00000100;
inline constexpr uint32_t kSliceStartFirst = 0x00000101;
inline constexpr uint32_t kSliceStartLast = 0x000001AF;
inline constexpr uint32_t kUserDataStartCode = 0x000001B2;
inline constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
inline constexpr uint32_t kSequenceErrorCode = 0x000001B4;
inline constexpr uint32_t kExtensionStartCode = 0x000001B5;
inline constexpr uint32_t kSequenceEndCode = 0x000001B7;
inline constexpr uint32_t kGroupStartCode = 0x000001B8;
inline constexpr uint32_t kSystemEndCode = 0x000001B9;
inline constexpr uint32_t kPackStartCode = 0x000001BA;
inline constexpr uint32_t kSystemHeaderCode = 0x000001BB;

inline bool is_slice_start_code(uint32_t code) {
    return code >= kSliceStartFirst && code <= kSliceStartLast;
}
inline bool is_start_code(uint32_t code) {
    return (code >> 8) == 1;
}

// The next 32 bits from the reader position, taken from the current word and
// the one after it.
inline uint32_t window32(const uint32_t* word, int bit_offset) {
    const uint64_t w = (static_cast<uint64_t>(word[0]) << 32) | word[1];
    return static_cast<uint32_t>((w << bit_offset) >> 32);
}

// Consumes n bits (0..32) of an unchecked local reader position.
template <typename Word>
inline void advance_bits(Word*& word, int& bit_offset, int n) {
    bit_offset += n;
    word += bit_offset >> 5;
    bit_offset &= 31;
}

// Asks the input layer for more words until at least `wanted` are buffered
// (callbacks may deliver less than asked for), the input ends or a fill adds
// nothing. Sets stream_ended on a read error, or when nothing came and no
// valid word is left.
void refill_buffer(DecoderStream* s, int32_t wanted = 2);

inline void top_up(DecoderStream* s, int32_t words) {
    if (s->words_left < words) {
        refill_buffer(s, words);
    }
}

inline uint32_t peek_bits(DecoderStream* s, int n) {
    top_up(s, 2);
    return window32(s->word_ptr, s->bit_offset) >> (32 - n);
}

inline void skip_bits(DecoderStream* s, int n) {
    top_up(s, 2);
    uint32_t* word = s->word_ptr;
    int offset = s->bit_offset;
    advance_bits(word, offset, n);
    s->words_left -= static_cast<int32_t>(word - s->word_ptr);
    s->word_ptr = word;
    s->bit_offset = offset;
}

inline uint32_t read_bits(DecoderStream* s, int n) {
    const uint32_t v = peek_bits(s, n);
    skip_bits(s, n);
    return v;
}

// Consumes exactly 32 bits (a start code just peeked).
inline void skip_word(DecoderStream* s) {
    top_up(s, 2);
    ++s->word_ptr;
    --s->words_left;
}

inline int next_bits_equal(DecoderStream* s, int n, uint32_t value) {
    if (s == nullptr) {
        return -1;
    }
    return peek_bits(s, n) == value ? 1 : 0;
}

// 1 with the reader at the first byte of the next start-code prefix, -2 when
// the valid words ran out first, -1 without a stream.
int next_start_code(DecoderStream* s);

// Bytes up to the next start-code prefix, in a zero-filled block (owned).
uint8_t* read_extension_block(DecoderStream* s);
// The extra-information loop of a picture or slice header; null when its
// first flag bit is 0.
uint8_t* read_extra_information(DecoderStream* s);

// Moves the unconsumed words (and the one before them, so that a start-code
// search can step back into it) to the start of the buffer; returns how many
// words the buffer now holds before the write position.
int32_t compact_buffer(DecoderStream* s);

// Allocates a zero-filled word buffer with the decoder's slack words after
// `capacity + 1` words.
uint32_t* allocate_words(int32_t capacity);

// First fill after a fresh start: recognises the kind of input.
int fill_from_input(DecoderStream* s);

}  // namespace tarnvid
