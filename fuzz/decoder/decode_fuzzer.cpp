// mpeg_decode over fuzzed input. Byte 0 picks the output settings, byte 1
// where the rest is split into two inputs decoded one after the other on the
// same stream (0: one input), so state carried between calls (the picture
// store sized by an earlier sequence, the system stream ids) is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "decoder/mpeg_api.h"
#include "fuzz/decoder/fuzz_input.h"

using tarn::fuzz::FuzzInput;

namespace {

struct Output {
    int bits_per_pixel;
    int32_t mode;
    int16_t variant;
};
constexpr Output kOutputs[] = {{24, 23, 0}, {24, 23, 0}, {24, 23, 0}, {24, 21, 1},
                               {24, 23, 2}, {24, 19, 0}, {24, 7, 0},  {24, 20, 0},
                               {24, 5, 0},  {16, 23, 0}, {32, 23, 0}, {0, 23, 0},
                               {24, 0, 0},  {24, 23, 0}, {24, 23, 0}, {24, 23, 0}};

void decode(DecoderStream* stream, const uint8_t* data, size_t size, const DecodeSettings& settings,
            uint8_t* out) {
    FuzzInput in{data, size};
    int w = -1, h = -1;
    int result = mpeg_decode(stream, &in, &settings, &w, &h, out);
    if (result != 0 && result != -1)
        __builtin_trap();
    if (result == 0 && (w <= 0 || h <= 0 || w > 352 || h > 288))
        __builtin_trap();
    tarn::fuzz::check_guard(out);
}

}  // namespace

// The decoder's one-line message for input without a sequence header goes to
// standard output; at thousands of inputs a second it would only slow the
// run down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const Output& o = kOutputs[data[0] % 16];
    const size_t body = size - 2;
    const size_t split = data[1] == 0 ? body : body * data[1] / 256;
    const uint8_t* rest = data + 2;

    DecoderStream* stream =
        mpeg_init(FuzzInput::get_byte, FuzzInput::read_bytes, FuzzInput::seek, o.bits_per_pixel);
    if (stream == nullptr) {
        if (o.bits_per_pixel >= 24)
            __builtin_trap();
        return 0;  // depths below 24 may be refused
    }
    DecodeSettings settings{0, o.mode, o.variant};
    uint8_t* out = tarn::fuzz::output();
    decode(stream, rest, split, settings, out);
    if (split < body)
        decode(stream, rest + split, body - split, settings, out);
    FuzzInput whole{rest, body};
    if (mpeg_play(stream, &whole, &settings) < -1)
        __builtin_trap();
    mpeg_exit(stream);
    return 0;
}
