// Writes small MPEG-1 video streams bit by bit, so a test can hold exactly the
// syntax it is about: odd DC sizes, escapes, quantiser changes, stray start
// codes, headers out of place. Codes are those of ISO/IEC 11172-2 Annex B.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::test {

class BitWriter {
  public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            put_bit((value >> i) & 1u);
    }
    // A code written as a string of '0' and '1' (spaces ignored).
    void code(const std::string& bits) {
        for (char c : bits)
            if (c == '0' || c == '1')
                put_bit(c == '1');
    }
    void align() {
        while (used_ != 0)
            put_bit(false);
    }
    void start_code(uint8_t last) {
        align();
        for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{1}, last})
            bytes_.push_back(b);
    }
    void raw(const std::vector<uint8_t>& more) {
        align();
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    std::vector<uint8_t> bytes() {
        align();
        return bytes_;
    }

  private:
    void put_bit(bool bit) {
        if (used_ == 0)
            bytes_.push_back(0);
        if (bit)
            bytes_.back() |= static_cast<uint8_t>(0x80u >> used_);
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// An escaped coefficient: the escape code, the run, then the level in 8
// bits, or in 16 (a marker byte and 8 bits) for magnitudes of 128 and more.
inline void put_escape(BitWriter& w, int run, int level) {
    w.put(0b000001, 6);
    w.put(static_cast<uint32_t>(run), 6);
    if (level >= 128) {
        w.put(0, 8);
        w.put(static_cast<uint32_t>(level), 8);
    } else if (level <= -128) {
        w.put(128, 8);
        w.put(static_cast<uint32_t>(level + 256), 8);
    } else {
        w.put(static_cast<uint32_t>(level & 0xFF), 8);
    }
}

// dct_dc_size codes, index = size (0..11; 9..11 as the decoder's long tables
// hold them).
inline const char* dc_size_code(bool luminance, int size) {
    static const char* const lum[] = {"100",     "00",       "01",        "101",
                                      "110",     "1110",     "11110",     "111110",
                                      "1111110", "11111110", "111111110", "111111111"};
    static const char* const chr[] = {"00",       "01",        "10",         "110",
                                      "1110",     "11110",     "111110",     "1111110",
                                      "11111110", "111111110", "1111111110", "1111111111"};
    return luminance ? lum[size] : chr[size];
}

struct StreamBuilder {
    BitWriter w;

    void sequence_header(int width, int height,
                         const std::vector<uint8_t>* intra_matrix_zigzag = nullptr) {
        w.start_code(0xB3);
        w.put(static_cast<uint32_t>(width), 12);
        w.put(static_cast<uint32_t>(height), 12);
        w.put(1, 4);         // pel_aspect_ratio
        w.put(3, 4);         // picture_rate 25
        w.put(0x3FFFF, 18);  // bit_rate: variable
        w.put(1, 1);         // marker
        w.put(20, 10);       // vbv_buffer_size
        w.put(0, 1);         // constrained_parameters_flag
        if (intra_matrix_zigzag != nullptr) {
            w.put(1, 1);
            for (uint8_t v : *intra_matrix_zigzag)
                w.put(v, 8);
        } else {
            w.put(0, 1);
        }
        w.put(0, 1);  // no non-intra matrix
    }

    void gop() {
        w.start_code(0xB8);
        w.put(0, 25);  // time code with its marker bit, all zero but the marker
        w.put(1, 1);   // closed_gop
        w.put(0, 1);   // broken_link
    }

    void picture(int coding_type = 1) {
        w.start_code(0x00);
        w.put(0, 10);  // temporal_reference
        w.put(static_cast<uint32_t>(coding_type), 3);
        w.put(0xFFFF, 16);  // vbv_delay
        if (coding_type == 2 || coding_type == 3)
            w.put(0b0001, 4);  // full_pel / f_code
        if (coding_type == 3)
            w.put(0b0001, 4);
        w.put(0, 1);  // no extra information
    }

    void slice(int vertical_position, int quantizer_scale) {
        w.start_code(static_cast<uint8_t>(vertical_position));
        w.put(static_cast<uint32_t>(quantizer_scale), 5);
        w.put(0, 1);
    }

    // Intra macroblock, address increment 1; type "1" or, with a new quantiser,
    // "01" and its 5 bits.
    void macroblock_header(int new_quantizer = -1) {
        w.code("1");
        if (new_quantizer < 0) {
            w.code("1");
        } else {
            w.code("01");
            w.put(static_cast<uint32_t>(new_quantizer), 5);
        }
    }

    // DC of the given size with its differential bits, no AC, end of block.
    void dc_only_block(int n, int size, uint32_t diff_bits = 0) {
        w.code(dc_size_code(n < 4, size));
        if (size > 0)
            w.put(diff_bits, size);
        w.code("10");
    }

    // A flat macroblock: all six blocks DC size 0.
    void flat_macroblock() {
        macroblock_header();
        for (int n = 0; n < 6; ++n)
            dc_only_block(n, 0);
    }

    // One whole I picture of flat grey, one slice per macroblock row.
    // One slice per macroblock row, or with `one_slice` a single slice that
    // runs through the whole picture.
    void flat_picture(int width, int height, bool one_slice = false) {
        picture(1);
        int mbw = (width + 15) / 16, mbh = (height + 15) / 16;
        for (int row = 0; row < mbh; ++row) {
            if (row == 0 || !one_slice)
                slice(row + 1, 8);
            for (int col = 0; col < mbw; ++col)
                flat_macroblock();
        }
    }

    void end_code() { w.start_code(0xB7); }

    // The eight bytes the video control appends to every received frame.
    void frame_trailer() { w.raw({0, 0, 0, 0, 0, 1, 0xB7, 0xFF}); }

    std::vector<uint8_t> bytes() { return w.bytes(); }
};

}  // namespace tarn::test
