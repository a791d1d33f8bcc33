// Byte files and the file error that every socket and file failure raises.
//
// CFile is the byte-stream base that CArchive reads and writes; CSocketFile
// (socket_file.h) is one implementation, CFile's own POSIX file is another
// (for recordings, snapshots and played-back files).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/export.h"

namespace tarn::platform {

// Raised by CFile/CSocketFile/CArchive on any failure. Catch it around each
// read or write, as the controls do.
class TARN_PLATFORM_API CFileException : public std::exception {
  public:
    enum Cause {
        none = 0,
        generic,       // any other failure
        fileNotFound,  // open: no such file
        accessDenied,  // open: permission
        endOfFile,     // archive: an exact read ran past the end
        socketError,   // send/receive failed (errno in os_error())
        timedOut,      // a blocking wait passed its time limit
        interrupted,   // the owning thread was asked to end during the wait
    };
    CFileException(Cause cause, int os_error, std::string what);
    const char* what() const noexcept override { return what_.c_str(); }
    Cause cause() const { return cause_; }
    int os_error() const { return os_error_; }

  private:
    Cause cause_;
    int os_error_;
    std::string what_;
};

class TARN_PLATFORM_API CFile {
  public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,      // create, truncating an existing file
        modeNoTruncate = 0x2000,  // with modeCreate: keep existing contents
        typeBinary = 0x8000,      // accepted and ignored (all files are binary)
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    virtual ~CFile();  // closes
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens a disk file; false (and *error filled when given) on failure.
    virtual bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);
    // Reads up to `count` bytes; returns the number read, 0 at the end.
    // Raises CFileException on an error.
    virtual unsigned Read(void* buffer, unsigned count);
    // Writes all `count` bytes or raises CFileException.
    virtual void Write(const void* buffer, unsigned count);
    virtual void Flush();
    // Returns the new position; raises on error.
    virtual std::int64_t Seek(std::int64_t offset, SeekPosition from);
    virtual std::int64_t GetPosition() const;
    virtual std::int64_t GetLength() const;
    virtual void Close();
    // Closes without raising.
    virtual void Abort();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& GetFilePath() const { return path_; }

  protected:
    int fd_ = -1;
    std::string path_;
};

}  // namespace tarn::platform
