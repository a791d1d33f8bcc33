#include "decoder/bit_reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "decoder/system_layer.h"

namespace tarnvid {
namespace {

uint32_t from_stream_order(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Turns `count` words of raw stream bytes in place into the word format.
void convert_words(uint32_t* words, int32_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        for (int32_t i = 0; i < count; ++i) {
            words[i] = __builtin_bswap32(words[i]);
        }
    }
}

// One read of up to `bytes` bytes (the result never exceeds what was asked).
int call_read(DecoderStream* s, void* dst, int bytes) {
    if (s->callbacks.read_bytes == nullptr || bytes <= 0) {
        return 0;
    }
    const int n = s->callbacks.read_bytes(dst, 1, bytes, s->callback_context);
    return n > bytes ? bytes : n;
}

// Reads until `bytes` bytes came or the input ended; returns the count.
int read_fully(DecoderStream* s, uint8_t* dst, int bytes) {
    int total = 0;
    while (total < bytes) {
        const int n = call_read(s, dst + total, bytes - total);
        if (n <= 0) {
            break;
        }
        total += n;
    }
    return total;
}

// Appends video elementary stream data after the unconsumed words.
int load_video_words(DecoderStream* s) {
    if (s->input_exhausted) {
        return 0;
    }
    const int32_t kept = compact_buffer(s);
    const int32_t room = s->buffer_capacity - kept;
    if (room <= 0) {
        return 1;
    }
    uint32_t* dst = s->buffer + kept;
    int n = call_read(s, dst, room * 4);
    if (n < 0) {
        return -1;
    }
    if (n % 4 != 0) {
        // Complete the last word from the input; only where the input really
        // ends is it padded with zero bytes.
        n += read_fully(s, reinterpret_cast<uint8_t*>(dst) + n, 4 - n % 4);
    }
    if (n == 0) {
        // Guard words: readers that run past the data meet zero bits, then an
        // end code, not stale buffer contents.
        dst[0] = 0;
        dst[1] = kSequenceEndCode;
        s->input_exhausted = 1;
        return 0;
    }
    const int32_t words = (n + 3) / 4;
    std::memset(reinterpret_cast<uint8_t*>(dst) + n, 0, static_cast<size_t>(words * 4 - n));
    convert_words(dst, words);
    s->words_left = (s->words_left > 0 ? s->words_left : 0) + words;
    return 1;
}

// The sequence header code was found by the first fill: it becomes the first
// word of the buffer and the rest of the input follows it.
int start_video(DecoderStream* s) {
    s->system_layer = 0;
    s->buffer[0] = kSequenceHeaderCode;
    s->word_ptr = s->buffer;
    s->words_left = 1;
    s->bit_offset = 0;
    return load_video_words(s);
}

// First fill of a fresh start: looks for a sequence header (video elementary
// stream) or a pack or system header (system stream), skipping anything else.
int recognise_input(DecoderStream* s) {
    uint8_t first[4];
    if (read_fully(s, first, 4) < 4) {
        return 0;
    }
    const uint32_t code = from_stream_order(first);
    if (code == kPackStartCode || code == kSystemHeaderCode) {
        s->system_layer = 1;
        return read_system_layer(s, code);
    }
    if (code == kSequenceHeaderCode) {
        return start_video(s);
    }
    // Scan on byte by byte. The four bytes already read take part, so that a
    // start code behind leading zero bytes (00 00 00 01 B3) is still found.
    int zeros = 0;
    bool prefix = false;
    int index = 0;
    for (;;) {
        uint8_t byte;
        if (index < 4) {
            byte = first[index++];
        } else if (read_fully(s, &byte, 1) != 1) {
            return 0;
        }
        if (prefix) {
            prefix = false;
            zeros = 0;
            if (byte == 0xB3) {
                return start_video(s);
            }
            if (byte == 0xBA || byte == 0xBB) {
                s->system_layer = 1;
                return read_system_layer(s, 0x100u | byte);
            }
            continue;
        }
        if (byte == 0) {
            zeros = zeros < 2 ? zeros + 1 : 2;
        } else if (byte == 1 && zeros >= 2) {
            prefix = true;
        } else {
            zeros = 0;
        }
    }
}

uint8_t* append_byte(uint8_t* block, size_t& capacity, size_t& length, uint8_t byte) {
    if (block == nullptr) {
        return nullptr;
    }
    if (length + 1 >= capacity) {  // keep a terminating zero
        auto* grown = static_cast<uint8_t*>(std::realloc(block, capacity + 1024));
        if (grown == nullptr) {
            std::free(block);
            return nullptr;
        }
        std::memset(grown + capacity, 0, 1024);
        block = grown;
        capacity += 1024;
    }
    block[length++] = byte;
    return block;
}

}  // namespace

uint32_t* allocate_words(int32_t capacity) {
    return static_cast<uint32_t*>(
        std::calloc(static_cast<size_t>(capacity) + 1 + kBufferSlackWords, sizeof(uint32_t)));
}

int32_t compact_buffer(DecoderStream* s) {
    if (s->words_left <= 0) {
        s->word_ptr = s->buffer;
        return 0;
    }
    const int32_t history = s->word_ptr > s->buffer ? 1 : 0;
    std::memmove(s->buffer, s->word_ptr - history,
                 static_cast<size_t>(s->words_left + history) * sizeof(uint32_t));
    s->word_ptr = s->buffer + history;
    return s->words_left + history;
}

int fill_from_input(DecoderStream* s) {
    switch (s->system_layer) {
        case 0:
            return load_video_words(s);
        case 1:
            return read_system_layer(s, 0);
        default:
            return recognise_input(s);
    }
}

void refill_buffer(DecoderStream* s, int32_t wanted) {
    for (;;) {
        const int32_t words_before = s->words_left;
        const int32_t carry_before = s->carry_bytes;
        const int r = fill_from_input(s);
        if (r < 0 || (r == 0 && s->words_left < 1)) {
            s->stream_ended = 1;
            return;
        }
        // A system-stream packet may add only a byte or two (the carry).
        const bool grew = s->words_left > words_before || s->carry_bytes != carry_before;
        if (r == 0 || s->words_left >= wanted || !grew) {
            return;
        }
    }
}

int next_start_code(DecoderStream* s) {
    if (s == nullptr) {
        return -1;
    }
    top_up(s, 4);
    const int misalign = s->bit_offset & 7;
    if (misalign != 0) {
        skip_bits(s, 8 - misalign);
    }
    int count = 0;
    for (;;) {
        if (s->words_left <= 0) {
            return -2;
        }
        top_up(s, 4);
        const uint32_t byte = read_bits(s, 8);
        if (byte == 0) {
            count = count < 2 ? count + 1 : 2;
        } else if (byte == 1 && count == 2) {
            s->bit_offset -= 24;
            if (s->bit_offset < 0) {
                s->bit_offset += 32;
                if (s->word_ptr > s->buffer) {
                    --s->word_ptr;
                    ++s->words_left;
                } else {
                    s->bit_offset = 0;  // cannot happen: the word before is always kept
                }
            }
            return 1;
        } else {
            count = 0;
        }
    }
}

uint8_t* read_extension_block(DecoderStream* s) {
    size_t capacity = 1024;
    size_t length = 0;
    auto* block = static_cast<uint8_t*>(std::calloc(capacity, 1));
    while (next_bits_equal(s, 24, 1) == 0 && s->words_left > 0) {
        block = append_byte(block, capacity, length, static_cast<uint8_t>(read_bits(s, 8)));
    }
    return block;
}

uint8_t* read_extra_information(DecoderStream* s) {
    if (read_bits(s, 1) == 0) {
        return nullptr;
    }
    size_t capacity = 1024;
    size_t length = 0;
    auto* block = static_cast<uint8_t*>(std::calloc(capacity, 1));
    do {
        block = append_byte(block, capacity, length, static_cast<uint8_t>(read_bits(s, 8)));
    } while (read_bits(s, 1) == 1 && s->words_left > 0);
    return block;
}

}  // namespace tarnvid
