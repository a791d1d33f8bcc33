// Builds small MPEG-1 video streams bit by bit for the decoder's unit tests,
// and feeds byte vectors to the decoder through its callbacks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/mpeg_api.h"
#include "tests/decoder/stream_builder.h"

namespace tarnvid_test {

// The decoder tests' bit writer, and its escape writer.
using tarn::test::BitWriter;
using tarn::test::put_escape;

// One intra block: a DC size code with its differential bits, then AC codes
// written by the caller, then end of block.
struct DcCode {
    uint32_t code;
    int length;
};
// dct_dc_size codes, index = size.
inline constexpr DcCode kLumaDc[] = {{0b100, 3},      {0b00, 2},        {0b01, 2},
                                     {0b101, 3},      {0b110, 3},       {0b1110, 4},
                                     {0b11110, 5},    {0b111110, 6},    {0b1111110, 7},
                                     {0b11111110, 8}, {0b111111110, 9}, {0b111111111, 9}};
inline constexpr DcCode kChromaDc[] = {{0b00, 2},        {0b01, 2},          {0b10, 2},
                                       {0b110, 3},       {0b1110, 4},        {0b11110, 5},
                                       {0b111110, 6},    {0b1111110, 7},     {0b11111110, 8},
                                       {0b111111110, 9}, {0b1111111110, 10}, {0b1111111111, 10}};

inline void put_dc(BitWriter& w, bool luminance, int differential) {
    int size = 0;
    for (int m = differential < 0 ? -differential : differential; m != 0; m >>= 1) {
        ++size;
    }
    const DcCode c = luminance ? kLumaDc[size] : kChromaDc[size];
    w.put(c.code, c.length);
    if (size > 0) {
        const int bits = differential > 0 ? differential : differential + (1 << size) - 1;
        w.put(static_cast<uint32_t>(bits), size);
    }
}

struct SequenceOptions {
    int width = 32;
    int height = 32;
    const uint8_t* intra_matrix_zigzag = nullptr;  // 64 values or null
};

inline void put_sequence_header(BitWriter& w, const SequenceOptions& o) {
    w.start_code(0xB3);
    w.put(static_cast<uint32_t>(o.width), 12);
    w.put(static_cast<uint32_t>(o.height), 12);
    w.put(1, 4);  // aspect
    w.put(3, 4);  // 25 Hz
    w.put(0x3FFFF, 18);
    w.put(1, 1);  // marker
    w.put(20, 10);
    w.put(0, 1);
    if (o.intra_matrix_zigzag != nullptr) {
        w.put(1, 1);
        for (int k = 0; k < 64; ++k) {
            w.put(o.intra_matrix_zigzag[k], 8);
        }
    } else {
        w.put(0, 1);
    }
    w.put(0, 1);
}

inline void put_picture_header(BitWriter& w, int coding_type = 1) {
    w.start_code(0x00);
    w.put(0, 10);
    w.put(static_cast<uint32_t>(coding_type), 3);
    w.put(0xFFFF, 16);
    if (coding_type == 2 || coding_type == 3) {
        w.put(0, 1);
        w.put(1, 3);
    }
    if (coding_type == 3) {
        w.put(0, 1);
        w.put(1, 3);
    }
    w.put(0, 1);  // no extra information
}

inline void put_slice_header(BitWriter& w, int vertical_position, int quantizer) {
    w.start_code(static_cast<uint8_t>(vertical_position));
    w.put(static_cast<uint32_t>(quantizer), 5);
    w.put(0, 1);
}

// A whole picture of flat macroblocks: luminance level `luma` and
// chrominance levels cb, cr (0..255, coded as DC only), one slice per row.
inline void put_flat_picture(BitWriter& w, int mb_cols, int mb_rows, int luma, int cb, int cr) {
    put_picture_header(w);
    for (int row = 0; row < mb_rows; ++row) {
        put_slice_header(w, row + 1, 8);
        for (int col = 0; col < mb_cols; ++col) {
            w.put(1, 1);  // address increment 1
            w.put(1, 1);  // intra
            for (int n = 0; n < 6; ++n) {
                // The first macroblock of a slice predicts from 128; the rest
                // from the previous block of the same component.
                int differential = 0;
                if (col == 0) {
                    differential =
                        n < 4 ? (n == 0 ? luma - 128 : 0) : (n == 4 ? cb - 128 : cr - 128);
                }
                put_dc(w, n < 4, differential);
                w.put(0b10, 2);  // end of block
            }
        }
    }
}

inline void put_end(BitWriter& w) {
    w.raw({0, 0, 0, 0, 0, 1, 0xB7, 0xFF});
}

// Input over a byte vector; `chunk` limits what one read returns.
struct ByteSource {
    std::vector<uint8_t> data;
    size_t pos = 0;
    size_t chunk = 1u << 30;
    int reads = 0;

    static int get_byte(void* c) {
        auto* s = static_cast<ByteSource*>(c);
        return s->pos < s->data.size() ? s->data[s->pos++] : -1;
    }
    static int read_bytes(void* buffer, int size, int count, void* c) {
        auto* s = static_cast<ByteSource*>(c);
        ++s->reads;
        size_t n = static_cast<size_t>(size) * static_cast<size_t>(count);
        n = std::min({n, s->chunk, s->data.size() - s->pos});
        if (n > 0) {
            std::memcpy(buffer, s->data.data() + s->pos, n);
        }
        s->pos += n;
        return static_cast<int>(n);
    }
    static int seek(void* c, int offset, int whence) {
        auto* s = static_cast<ByteSource*>(c);
        if (whence == 1) {
            s->pos = std::min(s->data.size(), s->pos + static_cast<size_t>(offset));
        }
        return 0;
    }
};

inline DecoderStream* make_stream() {
    return mpeg_init(ByteSource::get_byte, ByteSource::read_bytes, ByteSource::seek, 24);
}

inline constexpr DecodeSettings kBgrSettings = {0, 23, 0};

}  // namespace tarnvid_test
