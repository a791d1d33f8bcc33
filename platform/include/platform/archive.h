// Buffered archives over a CFile (usually a CSocketFile).
//
// A loading archive has a buffer (4096 bytes by default) that is refilled by
// one read of the file whenever it is empty; a storing archive collects bytes
// and writes the buffer out whenever it fills, and on Flush. File errors
// from the underlying file propagate as CFileException.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tarn::platform {

class TARN_PLATFORM_API CArchive {
  public:
    enum Mode { load = 1, store = 0 };
    static constexpr unsigned kDefaultBufferSize = 4096;
    static constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;  // 1 MiB

    // Does not own the file.
    CArchive(CFile* file, Mode mode, unsigned buffer_size = kDefaultBufferSize);
    // A storing archive flushes on destruction unless aborted or closed; a
    // failure there is swallowed (call Flush or Close to see it).
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return mode_ == load; }
    bool IsStoring() const { return mode_ == store; }
    CFile* GetFile() const { return file_; }

    // Loading. Reads one line: bytes up to a line feed; a carriage return
    // directly before the line feed is dropped with it (a lone CR stays in
    // the line). Returns true with the line (possibly empty). At the end of
    // the stream returns what was read of an unfinished line, or an empty
    // line when nothing was read; the result is then false only when nothing
    // at all was read (end of stream). A line longer than kMaxLineLength
    // raises CFileException (cause generic): a peer that never ends its line
    // must not hold the reader, or its memory, for ever.
    bool ReadString(std::string& line);
    // Loading. Copies up to `count` bytes: first what the buffer holds; if it
    // is empty, one refill (one read of the file) first. Returns the number
    // copied, 0 at the end of the stream. Never waits for more than one read.
    unsigned Read(void* buffer, unsigned count);
    // Loading: true when every byte already received into the buffer has
    // been consumed (the drain test).
    bool IsBufferEmpty() const;

    // Storing: appends bytes, writing the buffer out whenever it fills.
    void Write(const void* buffer, unsigned count);
    void WriteString(const std::string& text) {
        Write(text.data(), static_cast<unsigned>(text.size()));
    }
    // Storing: writes out what the buffer holds, now.
    void Flush();

    // Flushes (storing) and detaches; raises like Flush.
    void Close();
    // Discards the buffer without writing it and without raising.
    void Abort();

  private:
    CFile* file_;
    Mode mode_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // loading: next unread byte
    std::size_t end_ = 0;    // loading: end of received bytes; storing: fill level
    bool closed_ = false;
    bool refill();
};

}  // namespace tarn::platform
