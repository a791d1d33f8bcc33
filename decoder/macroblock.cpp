#include "decoder/macroblock.h"

#include "decoder/bit_reader.h"
#include "decoder/block.h"
#include "decoder/code_tables.h"
#include "decoder/idct.h"

namespace tarnvid {
namespace {

constexpr int kMacroblockEscape = 35;
constexpr int kMacroblockStuffing = 34;

}  // namespace

int decode_macroblock(DecoderStream* s) {
    const int32_t total = s->mb_width * s->mb_height;
    if (total <= 0) {
        return -1;
    }
    int32_t increment = 1;
    for (;;) {
        top_up(s, 2);
        if (s->words_left < 0) {
            return -1;  // past the end of the data: nothing more to decode
        }
        const VlcEntry& e = mb_address_increment_vlc[peek_bits(s, 11)];
        if (e.length == 0) {
            break;  // no valid code: increment 1, nothing consumed
        }
        skip_bits(s, e.length);
        if (e.value == kMacroblockEscape) {
            s->mb_address += 33;
            if (s->mb_address > total) {
                return -1;  // already beyond the picture; stops runaway escapes
            }
            continue;
        }
        if (e.value == kMacroblockStuffing) {
            continue;
        }
        increment = e.value;
        break;
    }
    s->mb_address += increment;
    if (static_cast<uint32_t>(s->mb_address) > static_cast<uint32_t>(total - 1)) {
        return -1;
    }

    switch (s->picture_coding_type) {
        case 1: {
            const uint32_t t = peek_bits(s, 2);
            s->macroblock_intra = 1;
            const int32_t quant = i_mb_type_vlc[t];
            if (t != 0) {
                skip_bits(s, quant + 1);
            }
            if (quant == 1) {
                s->quantizer_scale = static_cast<int32_t>(read_bits(s, 5));
            }
            break;
        }
        case 4:
            return -1;
        default:
            // Predicted pictures are not reconstructed (the picture layer
            // skips their slices); nothing of them is read here.
            if (!s->macroblock_intra) {
                return 1;
            }
            break;
    }
    decode_macroblock_blocks(s, macroblock_targets(s));
    s->past_intra_address = s->mb_address;
    return 1;
}

}  // namespace tarnvid
