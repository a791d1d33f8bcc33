/*
 * Collects arbitrary chunks of bytes and hands them out as lines of bounded length. After each
 * feed, next should be called until it returns nothing, which also keeps the buffer small.
 */
#include "sim/line_reader.h"

namespace tarn::sim {

void LineReader::feed(const char* data, std::size_t size) {
    pending_.append(data, size);
}

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        std::size_t feed_at = pending_.find('\n', scanned_);
        if (feed_at == std::string::npos) {
            // The next search starts here, so a line arriving in many small pieces is not
            // rescanned.
            scanned_ = pending_.size();
            if (pending_.size() > kMaxLine) {
                if (!discarding_) {
                    // Deliver the first kMaxLine bytes now; drop the rest of the line.
                    Line cut{pending_.substr(0, kMaxLine), true};
                    pending_.clear();
                    scanned_ = 0;
                    discarding_ = true;
                    return cut;
                }
                pending_.clear();
                scanned_ = 0;
            }
            return std::nullopt;
        }
        std::string text = pending_.substr(0, feed_at);
        pending_.erase(0, feed_at + 1);
        scanned_ = 0;
        // This text is the tail of a line already delivered as cut, so it is skipped.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        if (text.size() > kMaxLine) {
            text.resize(kMaxLine);
            return Line{std::move(text), true};
        }
        return Line{std::move(text), false};
    }
}

}  // namespace tarn::sim
