/*
 * Buffers bytes between a caller and a CFile, in one direction per archive. Loading hands out the
 * bytes from begin_ to end_ and refills when the two meet; storing appends at end_ and passes the
 * buffer on when it is full or flushed. The file is borrowed: Close and Abort drop the pointer
 * without closing it.
 */
#include "platform/archive.h"

#include <algorithm>
#include <cstring>

namespace tarn::platform {

// With an empty buffer Write would loop without progress and refill would take a zero-byte read
// for the end of the file, hence the minimum of one.
CArchive::CArchive(CFile* file, Mode mode, unsigned buffer_size)
    : file_(file), mode_(mode), buffer_(std::max(buffer_size, 1u)) {}

CArchive::~CArchive() {
    if (mode_ == store && !closed_) {
        try {
            Flush();
        } catch (const CFileException&) {
            // The owner did not flush; nothing else can report it here.
        }
    }
}

bool CArchive::refill() {
    begin_ = 0;
    end_ = 0;
    if (!file_ || closed_)
        return false;
    unsigned n = file_->Read(buffer_.data(), static_cast<unsigned>(buffer_.size()));
    end_ = n;
    return n > 0;
}

// Joins pieces across refills until an LF. got_any tells an empty line from the end of the file:
// "ab\n\ncd" gives "ab", "" and "cd" with true, then false.
bool CArchive::ReadString(std::string& line) {
    line.clear();
    bool got_any = false;
    for (;;) {
        if (begin_ == end_ && !refill())
            return got_any;
        got_any = true;
        const auto* start = buffer_.data() + begin_;
        const auto* stop = buffer_.data() + end_;
        const auto* lf = static_cast<const std::uint8_t*>(
            std::memchr(start, '\n', static_cast<std::size_t>(stop - start)));
        if (!lf) {
            line.append(reinterpret_cast<const char*>(start),
                        static_cast<std::size_t>(stop - start));
            begin_ = end_;
            if (line.size() > kMaxLineLength)
                throw CFileException(CFileException::generic, 0, "line longer than 1 MiB");
            continue;
        }
        line.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(lf - start));
        begin_ = static_cast<std::size_t>(lf - buffer_.data()) + 1;
        // A CR directly before the LF belongs to the terminator, even when
        // the two arrived in different reads.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }
}

unsigned CArchive::Read(void* buffer, unsigned count) {
    if (count == 0)
        return 0;
    if (begin_ == end_ && !refill())
        return 0;
    // A short count is normal: with 3 bytes buffered, a request for 10 returns 3 without a second
    // refill.
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(count, end_ - begin_));
    std::memcpy(buffer, buffer_.data() + begin_, n);
    begin_ += n;
    return n;
}

bool CArchive::IsBufferEmpty() const {
    return begin_ == end_;
}

void CArchive::Write(const void* buffer, unsigned count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    // With a 4-byte buffer, 10 bytes go out as 4 and 4; the last 2 wait for Flush or Close.
    while (count > 0) {
        std::size_t room = buffer_.size() - end_;
        std::size_t n = std::min<std::size_t>(room, count);
        std::memcpy(buffer_.data() + end_, p, n);
        end_ += n;
        p += n;
        count -= static_cast<unsigned>(n);
        if (end_ == buffer_.size())
            Flush();
    }
}

void CArchive::Flush() {
    if (mode_ != store || end_ == 0 || !file_)
        return;
    std::size_t n = end_;
    end_ = 0;  // a failed write leaves nothing to write again
    file_->Write(buffer_.data(), static_cast<unsigned>(n));
    file_->Flush();
}

void CArchive::Close() {
    if (closed_)
        return;
    // If this throws, the archive stays open but its buffer is already empty, so the destructor
    // does not repeat the write.
    if (mode_ == store)
        Flush();
    closed_ = true;
    file_ = nullptr;
}

void CArchive::Abort() {
    begin_ = end_ = 0;
    closed_ = true;
    file_ = nullptr;
}

}  // namespace tarn::platform
