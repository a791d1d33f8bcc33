// The file calls over fuzzed input, elementary or system stream. Byte 0 sets
// the largest read in 4-byte steps (0: whole requests), so buffer fills fall
// at every position. Stepping must reach -1: each call consumes at least a
// start code or a fill, so a bound proportional to the size catches a loop
// that makes no progress.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "decoder/mpeg_api.h"
#include "fuzz/decoder/fuzz_input.h"

using tarn::fuzz::FuzzInput;

// The decoder's one-line message for input without a sequence header goes to
// standard output; at thousands of inputs a second it would only slow the
// run down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    FuzzInput in{data + 1, size - 1};
    in.max_read = static_cast<size_t>(data[0]) * 4;

    DecoderStream* stream =
        mpeg_init(FuzzInput::get_byte, FuzzInput::read_bytes, FuzzInput::seek, 24);
    if (stream == nullptr)
        __builtin_trap();
    DecodeSettings settings{0, 23, 0};
    uint8_t* out = tarn::fuzz::output();
    if (mpeg_file_init(stream, FuzzInput::get_byte, FuzzInput::read_bytes, FuzzInput::seek, &in,
                       &settings) == 0) {
        const size_t limit = size / 3 + 16;
        size_t calls = 0;
        for (;;) {
            int w = -1, h = -1;
            int result = mpeg_file_decode(stream, &settings, &w, &h, out);
            tarn::fuzz::check_guard(out);
            if (result == -1)
                break;
            if (result != 0 || w <= 0 || h <= 0 || w > 352 || h > 288)
                __builtin_trap();
            if (++calls > limit)
                __builtin_trap();  // no progress
        }
    }
    mpeg_file_exit(stream);
    mpeg_exit(stream);
    return 0;
}
