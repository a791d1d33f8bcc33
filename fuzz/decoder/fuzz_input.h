// The fuzzer's bytes behind the decoder's three input callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarn::fuzz {

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t max_read = 0;  // 0: hand out whatever is asked for

    static FuzzInput& of(void* c) { return *static_cast<FuzzInput*>(c); }

    static int get_byte(void* c) {
        FuzzInput& in = of(c);
        return in.pos < in.size ? in.data[in.pos++] : -1;
    }
    static int read_bytes(void* buffer, int size, int count, void* c) {
        FuzzInput& in = of(c);
        if (size <= 0 || count <= 0)
            return 0;
        size_t want = static_cast<size_t>(size) * static_cast<size_t>(count);
        if (in.max_read != 0 && want > in.max_read)
            want = in.max_read;
        size_t n = want < in.size - in.pos ? want : in.size - in.pos;
        if (n != 0)
            std::memcpy(buffer, in.data + in.pos, n);
        in.pos += n;
        return static_cast<int>(n / static_cast<size_t>(size));
    }
    static int seek(void* c, int offset, int whence) {
        FuzzInput& in = of(c);
        long base = whence == 0   ? 0
                    : whence == 1 ? static_cast<long>(in.pos)
                                  : static_cast<long>(in.size);
        long target = base + offset;
        if (target < 0)
            return -1;
        in.pos = static_cast<size_t>(target) > in.size ? in.size : static_cast<size_t>(target);
        return 0;
    }
};

// Output buffer of the largest frame with a guard zone behind it, kept for
// the whole run: only the guard is poisoned again for each input.
constexpr size_t kFrameBytes = 352 * 288 * 3;
constexpr size_t kGuardBytes = 4096;
constexpr uint8_t kPoison = 0xA5;

inline uint8_t* output() {
    static std::vector<uint8_t> buffer(kFrameBytes + kGuardBytes, kPoison);
    std::memset(buffer.data() + kFrameBytes, kPoison, kGuardBytes);
    return buffer.data();
}

// One memcmp, not a loop: in a coverage build every loop comparison calls
// into the fuzzer's hooks.
inline void check_guard(const uint8_t* out) {
    static const std::vector<uint8_t> poison(kGuardBytes, kPoison);
    if (std::memcmp(out + kFrameBytes, poison.data(), kGuardBytes) != 0)
        __builtin_trap();
}

}  // namespace tarn::fuzz
