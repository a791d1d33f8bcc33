// The frame reader on arbitrary bytes: the first byte chooses how the rest
// is split into receives. Queued frames must hold what their length claims.
#include "memory_source.h"
#include "video/data.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t step = data[0] + 1u;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    std::vector<std::size_t> cuts;
    for (std::size_t c = step; c < bytes.size(); c += step)
        cuts.push_back(c);
    video::testing::MemorySource src(std::move(bytes), std::move(cuts));
    video::CData store;
    for (std::size_t guard = 0; guard < size + 16; ++guard) {
        const bool more = store.ReceiveStep(src);
        if (store.QueuedCount() > video::CData::kMaxQueued)
            std::abort();
        if (guard % 3 == 0) {
            if (auto f = store.TakeHead()) {
                if (f->data.size() < f->length())
                    std::abort();
                if (f->frameType() != '0' && f->frameType() != '1')
                    std::abort();
            }
        }
        if (!more)
            break;
    }
    return 0;
}
