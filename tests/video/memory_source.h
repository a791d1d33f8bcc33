// A FrameSource over bytes in memory, delivered in the given segments as a
// socket would deliver separate receives.
#pragma once

#include "video/frame_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace video::testing {

// Serves bytes from memory through one cursor, pos_, which every read moves forward. ReadSome
// gives at most the rest of the current segment, while Read repeats it across cuts until it has n
// bytes or the data runs out, so a short count from Read means the end. After FailAt, a read
// starting at or past that offset throws.
class MemorySource : public FrameSource {
  public:
    explicit MemorySource(std::vector<std::uint8_t> bytes, std::vector<std::size_t> cuts = {})
        : bytes_(std::move(bytes)), cuts_(std::move(cuts)) {
        // SegmentEnd returns the first cut beyond pos_, which is the nearest one only when the
        // cuts are sorted.
        std::sort(cuts_.begin(), cuts_.end());
    }

    std::size_t Read(void* dst, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            const std::size_t got = ReadSome(static_cast<std::uint8_t*>(dst) + done, n - done);
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    std::size_t ReadSome(void* dst, std::size_t n) override {
        if (failAt_ && pos_ >= *failAt_)
            throw FrameSourceError("connection reset");
        const std::size_t end = SegmentEnd();
        const std::size_t got = std::min(n, end - pos_);
        if (got > 0)
            std::memcpy(dst, bytes_.data() + pos_, got);
        pos_ += got;
        return got;
    }

    bool IsBufferEmpty() const override { return pos_ == SegmentEnd(); }

    // Reading at or past offset raises a socket error.
    void FailAt(std::size_t offset) { failAt_ = offset; }
    bool AtEnd() const { return pos_ >= bytes_.size(); }

  private:
    std::size_t SegmentEnd() const {
        for (std::size_t c : cuts_) {
            // A cut already reached no longer counts: with cuts 42 and 100 and pos_ at 42, the
            // segment ends at 100. Cuts at or past the end of the data are ignored.
            if (c > pos_ && c < bytes_.size())
                return c;
        }
        return bytes_.size();
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> cuts_;
    std::size_t pos_ = 0;
    std::optional<std::size_t> failAt_;
};

}  // namespace video::testing
