/*
 * Walks a system stream from start code to start code and collects the selected video stream's
 * payload as 32-bit words for the decoder's word buffer. read_system_layer keeps the current code
 * in a loop, and each header or packet reader leaves the input where the next code is expected.
 * Stream ids chosen in the system header decide which packets count. Packets need not end on a
 * word boundary, so up to three bytes are carried in the stream state to the next video packet. A
 * short read sets input_exhausted, which makes later calls return at once.
 */
#include "decoder/system_layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder/bit_reader.h"

namespace tarnvid {
namespace {

// Results of read_packet: a failure ends the fill with 0, a consumed packet lets the loop go on to
// the next code, and appended video ends the fill with 1.
constexpr int kPacketFailed = 1;
constexpr int kPacketConsumed = 0;
constexpr int kVideoAppended = 2;

// Reads until `bytes` bytes came or the input ended; returns the count.
int read_input(DecoderStream* s, void* dst, int bytes) {
    if (s->callbacks.read_bytes == nullptr) {
        return 0;
    }
    auto* at = static_cast<uint8_t*>(dst);
    int total = 0;
    while (total < bytes) {
        // The callback may deliver less than asked, so reading goes on until it returns zero or
        // less. A count above the request is cut to the request.
        const int n = s->callbacks.read_bytes(at + total, 1, bytes - total, s->callback_context);
        if (n <= 0) {
            break;
        }
        total += n > bytes - total ? bytes - total : n;
    }
    return total;
}

// Reads exactly `bytes` bytes or marks the input exhausted.
bool read_exact(DecoderStream* s, void* dst, int bytes) {
    if (read_input(s, dst, bytes) < bytes) {
        s->input_exhausted = 1;
        return false;
    }
    return true;
}

bool read_byte(DecoderStream* s, uint8_t& byte) {
    return read_exact(s, &byte, 1);
}

// Reads and drops `bytes` bytes through a small scratch area.
bool discard_input(DecoderStream* s, int bytes) {
    uint8_t scratch[4096];
    while (bytes > 0) {
        const int chunk = std::min(bytes, static_cast<int>(sizeof scratch));
        if (!read_exact(s, scratch, chunk)) {
            return false;
        }
        bytes -= chunk;
    }
    return true;
}

void skip_input(DecoderStream* s, int bytes) {
    if (s->callbacks.seek != nullptr) {
        // Origin 1 means relative to the current position, as SEEK_CUR does in fseek. No result is
        // passed on from here, so the caller notices the end of input at its next read.
        s->callbacks.seek(s->callback_context, bytes, 1);
    } else {
        discard_input(s, bytes);
    }
}

// Searches with get_byte for 00 00 01 and returns 0x100 plus the byte after
// it, or -1 at the end of input. `seed` are bytes already read, which take
// part in the search.
int scan_start_code(DecoderStream* s, const uint8_t* seed, int seed_length) {
    int zeros = 0;
    int index = 0;
    for (;;) {
        int byte;
        if (index < seed_length) {
            byte = seed[index++];
        } else {
            byte =
                s->callbacks.get_byte != nullptr ? s->callbacks.get_byte(s->callback_context) : -1;
        }
        if (byte < 0) {
            return -1;
        }
        if (byte == 0) {
            // The count stops at two because extra zeros may precede the 01: in 00 00 00 01 B3 the
            // third zero keeps it at two, and the result is 0x1B3.
            zeros = zeros < 2 ? zeros + 1 : 2;
        } else if (byte == 1 && zeros >= 2) {
            const int code = index < seed_length ? seed[index++]
                                                 : (s->callbacks.get_byte != nullptr
                                                        ? s->callbacks.get_byte(s->callback_context)
                                                        : -1);
            return code < 0 ? -1 : 0x100 + (code & 0xFF);
        } else {
            zeros = 0;
        }
    }
}

bool read_start_code_word(DecoderStream* s, uint32_t& code) {
    uint8_t b[4];
    if (!read_exact(s, b, 4)) {
        return false;
    }
    const uint32_t value = (static_cast<uint32_t>(b[0]) << 24) |
                           (static_cast<uint32_t>(b[1]) << 16) |
                           (static_cast<uint32_t>(b[2]) << 8) | b[3];
    // Values up to 0x1FF are taken as read. Larger ones go to the byte search.
    if (value <= 0x1FF) {
        code = value;
        return true;
    }
    // The first byte can be dropped, as a code starting there would have passed the test above.
    // For FF 00 00 01 followed by BA, the seed supplies 00 00 01 and get_byte the BA, giving
    // 0x1BA.
    const int found = scan_start_code(s, b + 1, 3);
    if (found < 0) {
        s->input_exhausted = 1;
        return false;
    }
    code = static_cast<uint32_t>(found);
    return true;
}

// The eight bytes after the pack start code are read only to move past them.
bool read_pack_header(DecoderStream* s) {
    uint8_t b[8];
    return read_exact(s, b, 8);
}

bool read_system_header(DecoderStream* s) {
    uint8_t lb[2];
    if (!read_exact(s, lb, 2)) {
        return false;
    }
    const int length = (lb[0] << 8) | lb[1];
    // The extra byte keeps the request above zero when the length is 0, as calloc may return null
    // for an empty request.
    auto* header = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (header == nullptr) {
        return false;
    }
    if (!read_exact(s, header, length)) {
        std::free(header);
        return false;
    }
    bool accepted = true;
    // Six bytes of fixed fields come first, then three-byte stream entries whose first byte has
    // its top bit set. A length of 12 allows entries at 6 and 9; an incomplete last entry is not
    // examined.
    for (int at = 6; at + 3 <= length && (header[at] & 0x80) != 0; at += 3) {
        const int id = header[at];
        if (id == 0xB8 || id == 0xB9 || (id >= 0xBC && id <= 0xBF)) {
            continue;
        }
        if (id >= 0xC0 && id <= 0xDF) {
            // The last audio id listed wins, whereas the first video id is kept, even across later
            // system headers.
            s->audio_stream_id = id;
        } else if (id >= 0xE0 && id <= 0xEF) {
            if (s->video_stream_id == 0) {
                s->video_stream_id = id;
            }
        } else if (id >= 0xF0) {
            s->other_stream_id = id;
        } else {
            accepted = false;  // 0x80..0xB7, 0xBA, 0xBB
            break;
        }
    }
    std::free(header);
    return accepted;
}

// Makes room for `words` more words after the valid ones: compacts the
// buffer, or replaces it by a larger one when compaction is not enough.
bool ensure_room(DecoderStream* s, int32_t words) {
    if (s->words_left <= 0) {
        // Nothing valid is left (the reader may even have run past the end):
        // new data starts at the buffer start.
        s->word_ptr = s->buffer;
        s->words_left = 0;
    }
    const int32_t end = static_cast<int32_t>(s->word_ptr - s->buffer) + s->words_left;
    if (end + words <= s->buffer_capacity) {
        return true;
    }
    // The word just before word_ptr is kept along with the unread ones whenever there is one.
    const int32_t history = s->word_ptr > s->buffer ? 1 : 0;
    const int32_t live = s->words_left + history;
    // With capacity 1000, word_ptr at 600, 300 words left and 200 wanted, the end would be 1100,
    // but only 301 words are live, so compacting is enough.
    if (s->buffer_capacity - live >= words) {
        compact_buffer(s);
        return true;
    }
    // Twice the requested room is added, so that the next packet of similar size need not grow the
    // buffer again.
    const int32_t capacity = live + 2 * words;
    uint32_t* grown = allocate_words(capacity);
    if (grown == nullptr) {
        return false;
    }
    std::memcpy(grown, s->word_ptr - history, static_cast<size_t>(live) * sizeof(uint32_t));
    std::free(s->buffer);
    s->buffer = grown;
    s->word_ptr = grown + history;
    s->buffer_capacity = capacity;
    return true;
}

uint8_t* write_position(DecoderStream* s) {
    return reinterpret_cast<uint8_t*>(s->word_ptr + s->words_left);
}

uint32_t stream_order_value(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

int append_video_payload(DecoderStream* s, int payload) {
    // Room is rounded up to whole words plus two spare. It must be made before write_position is
    // taken, since the buffer may move.
    if (!ensure_room(s, (s->carry_bytes + payload + 3) / 4 + 2)) {
        return kPacketFailed;
    }
    uint8_t* at = write_position(s);
    for (int i = 0; i < s->carry_bytes; ++i) {
        // Carried bytes sit at the top of carry_word: 0xAABB0000 with a count of 2 puts back AA,
        // then BB, ahead of the new payload.
        at[i] = static_cast<uint8_t>(s->carry_word >> (24 - 8 * i));
    }
    // On a short read words_left and the carry are still unchanged, so the partial payload never
    // counts as valid words.
    if (!read_exact(s, at + s->carry_bytes, payload)) {
        return kPacketFailed;
    }
    const int total = s->carry_bytes + payload;
    const int whole = total / 4;
    auto* words = s->word_ptr + s->words_left;
    for (int i = 0; i < whole; ++i) {
        // Conversion in place works because each word's four bytes are all read before the word is
        // stored over them.
        words[i] = stream_order_value(at + 4 * i);
    }
    s->words_left += whole;
    // One carried byte and a payload of 10 make 11: two whole words, and three bytes for the next
    // packet.
    s->carry_bytes = total % 4;
    uint8_t rest[4] = {0, 0, 0, 0};
    std::memcpy(rest, at + 4 * whole, static_cast<size_t>(s->carry_bytes));
    s->carry_word = stream_order_value(rest);
    return kVideoAppended;
}

int read_packet(DecoderStream* s, int stream_id) {
    uint8_t lb[2];
    if (!read_exact(s, lb, 2)) {
        return kPacketFailed;
    }
    const int length = (lb[0] << 8) | lb[1];
    // Packets of other streams are skipped by their length without parsing the header.
    if (stream_id != s->audio_stream_id && stream_id != s->video_stream_id) {
        skip_input(s, length);
        return kPacketConsumed;
    }
    int header = 0;
    uint8_t b;
    if (!read_byte(s, b)) {
        return kPacketFailed;
    }
    ++header;
    // The length test ends the loop when stuffing bytes run to the packet's end.
    while ((b & 0x80) != 0 && header <= length) {  // stuffing
        if (!read_byte(s, b)) {
            return kPacketFailed;
        }
        ++header;
    }
    if ((b & 0xC0) == 0x40) {  // STD buffer fields
        uint8_t std_rest;
        // The second byte read replaces b, because the time stamp flags follow the two STD bytes.
        if (!read_byte(s, std_rest) || !read_byte(s, b)) {
            return kPacketFailed;
        }
        header += 2;
    }
    uint8_t stamps[9];
    // The byte in b is already the first of the stamp, so 4 more complete a single time stamp and
    // 9 more a pair. Their values are not used.
    if ((b & 0xF0) == 0x20) {
        if (!read_exact(s, stamps, 4)) {
            return kPacketFailed;
        }
        header += 4;
    } else if ((b & 0xF0) == 0x30) {
        if (!read_exact(s, stamps, 9)) {
            return kPacketFailed;
        }
        header += 9;
    }
    // In a packet of length 2048 with STD fields and one time stamp, the header takes 1 + 2 + 4 =
    // 7 bytes and leaves 2041.
    const int payload = length - header;
    if (payload <= 0) {
        // A header that fills the whole packet leaves no payload; nothing
        // past the packet is taken for it.
        return kPacketConsumed;
    }
    if (stream_id == s->video_stream_id) {
        return append_video_payload(s, payload);
    }
    return discard_input(s, payload) ? kPacketConsumed : kPacketFailed;
}

void append_end_code(DecoderStream* s) {
    // At most two words are written: the leftover carry and the end code. Flushing the carry first
    // keeps the last video bytes ahead of the end code.
    if (!ensure_room(s, 3)) {
        return;
    }
    uint32_t* words = s->word_ptr + s->words_left;
    int added = 0;
    if (s->carry_bytes != 0) {
        words[added++] = s->carry_word;  // already zero-padded below the carried bytes
        s->carry_bytes = 0;
        s->carry_word = 0;
    }
    words[added++] = kSystemEndCode;
    s->words_left += added;
}

}  // namespace

int read_system_layer(DecoderStream* s, uint32_t code) {
    if (s->input_exhausted) {
        return 0;
    }
    if (code == 0 && !read_start_code_word(s, code)) {
        return 0;
    }
    for (;;) {
        if (code == kPackStartCode) {
            if (!read_pack_header(s) || !read_start_code_word(s, code)) {
                return 0;
            }
            continue;
        }
        if (code == kSystemHeaderCode) {
            if (!read_system_header(s) || !read_start_code_word(s, code)) {
                return 0;
            }
            continue;
        }
        if (code >= 0x1BC && code <= 0x1FF) {
            // The low byte of the code is the stream id, so 0x1E0 selects stream 0xE0.
            const int r = read_packet(s, static_cast<int>(code & 0xFF));
            if (r == kVideoAppended) {
                return 1;
            }
            if (r == kPacketFailed || !read_start_code_word(s, code)) {
                return 0;
            }
            continue;
        }
        if (code == kSystemEndCode) {
            // The flag lets only the first end code add a word to the buffer.
            if (!s->end_code_appended) {
                append_end_code(s);
                s->end_code_appended = 1;
            }
            return 1;
        }
        // Codes that do not belong to the system layer, such as 0x1B3, have no length to skip by,
        // so the search resumes at the next start code.
        const int found = scan_start_code(s, nullptr, 0);
        if (found < 0) {
            s->input_exhausted = 1;
            return 0;
        }
        code = static_cast<uint32_t>(found);
    }
}

}  // namespace tarnvid
