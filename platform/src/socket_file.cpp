/*
 * Presents a socket through the file interface, turning socket failures into CFileException. Read
 * and Write share one socket pointer and check it on entry, so once Close or Abort has cleared it
 * they raise EBADF, while Seek throws whatever the state.
 */
#include "platform/socket_file.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace tarn::platform {
namespace {
// Takes err as an errno value, since it both picks the cause and feeds strerror: ETIMEDOUT becomes
// timedOut, so a caller can tell a timeout from other failures.
[[noreturn]] void raise_socket_error(const char* what, int err) {
    auto cause = err == ETIMEDOUT ? CFileException::timedOut
                 : err == EINTR   ? CFileException::interrupted
                                  : CFileException::socketError;
    throw CFileException(cause, err, std::string(what) + ": " + std::strerror(err));
}
}  // namespace

CSocketFile::CSocketFile(CSocket* socket, bool) : socket_(socket) {}
CSocketFile::~CSocketFile() = default;

unsigned CSocketFile::Read(void* buffer, unsigned count) {
    if (!socket_ || !socket_->IsValid())
        raise_socket_error("socket read", EBADF);
    if (count == 0)
        return 0;
    // The length is handed on as an int, so a count above INT_MAX is cut to that limit instead of
    // turning negative.
    int want = count > static_cast<unsigned>(std::numeric_limits<int>::max())
                   ? std::numeric_limits<int>::max()
                   : static_cast<int>(count);
    int n = socket_->ReceiveWithin(buffer, want, socket_->ReadTimeLimit());
    if (n < 0)
        raise_socket_error("socket read", socket_->GetLastError());
    return static_cast<unsigned>(n);
}

void CSocketFile::Write(const void* buffer, unsigned count) {
    if (!socket_ || !socket_->IsValid())
        raise_socket_error("socket write", EBADF);
    if (count == 0)
        return;
    int n = socket_->Send(buffer, static_cast<int>(count));
    if (n < 0)
        raise_socket_error("socket write", socket_->GetLastError());
}

void CSocketFile::Close() {
    socket_ = nullptr;
}
void CSocketFile::Abort() {
    socket_ = nullptr;
}

std::int64_t CSocketFile::Seek(std::int64_t, SeekPosition) {
    throw CFileException(CFileException::generic, ESPIPE, "a socket cannot seek");
}

}  // namespace tarn::platform
