// A byte source in memory behind the decoder's three input callbacks, with
// counters so tests can see what the decoder asked of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarn::test {

struct MemoryInput {
    std::vector<uint8_t> data;
    size_t pos = 0;
    // Largest number of bytes one read_bytes call hands out (0: no limit), so a
    // test can split the input across many short reads.
    size_t max_read = 0;
    int get_byte_calls = 0;
    int read_calls = 0;
    int seek_calls = 0;

    MemoryInput() = default;
    explicit MemoryInput(std::vector<uint8_t> bytes, size_t max_read_bytes = 0)
        : data(std::move(bytes)), max_read(max_read_bytes) {}

    int calls() const { return get_byte_calls + read_calls + seek_calls; }

    static MemoryInput& of(void* context) { return *static_cast<MemoryInput*>(context); }

    static int get_byte(void* context) {
        auto& in = of(context);
        ++in.get_byte_calls;
        if (in.pos >= in.data.size())
            return -1;
        return in.data[in.pos++];
    }

    static int read_bytes(void* buffer, int size, int count, void* context) {
        auto& in = of(context);
        ++in.read_calls;
        if (size <= 0 || count <= 0)
            return 0;
        size_t want = static_cast<size_t>(size) * static_cast<size_t>(count);
        if (in.max_read != 0 && want > in.max_read)
            want = in.max_read;
        size_t left = in.data.size() - in.pos;
        size_t n = want < left ? want : left;
        n -= n % static_cast<size_t>(size);
        if (n != 0)
            std::memcpy(buffer, in.data.data() + in.pos, n);
        in.pos += n;
        return static_cast<int>(n / static_cast<size_t>(size));
    }

    static int seek(void* context, int offset, int whence) {
        auto& in = of(context);
        ++in.seek_calls;
        long base = whence == 0   ? 0
                    : whence == 1 ? static_cast<long>(in.pos)
                                  : static_cast<long>(in.data.size());
        long target = base + offset;
        if (target < 0)
            return -1;
        in.pos = static_cast<size_t>(target) > in.data.size() ? in.data.size()
                                                              : static_cast<size_t>(target);
        return 0;
    }
};

}  // namespace tarn::test
