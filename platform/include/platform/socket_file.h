// The byte stream over a blocking socket that archives read and write.
#pragma once

#include "platform/file.h"
#include "platform/socket.h"

namespace tarn::platform {

class TARN_PLATFORM_API CSocketFile : public CFile {
  public:
    // Does not own the socket. archive_compatible is accepted for fidelity;
    // the behaviour is always the archive-compatible one.
    explicit CSocketFile(CSocket* socket, bool archive_compatible = true);
    ~CSocketFile() override;

    // One receive: returns what it got (at least one byte), or 0 at the end
    // of the stream. Raises CFileException on a socket error or when the
    // socket's read time limit passes (cause timedOut).
    unsigned Read(void* buffer, unsigned count) override;
    // Sends every byte, waiting as needed (each wait bounded by the socket's
    // write time limit); raises CFileException on a socket error.
    void Write(const void* buffer, unsigned count) override;
    void Flush() override {}
    // Does not close the socket (the socket's owner does).
    void Close() override;
    void Abort() override;
    std::int64_t Seek(std::int64_t, SeekPosition) override;  // raises: not seekable
    std::int64_t GetPosition() const override { return 0; }
    std::int64_t GetLength() const override { return 0; }

    CSocket* GetSocket() const { return socket_; }

  private:
    CSocket* socket_;
};

}  // namespace tarn::platform
