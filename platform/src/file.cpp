/*
 * Wraps a POSIX file descriptor in a class with MFC-style calls. Open reports failure through its
 * result and an optional exception object, while Read, Write, Seek and Close throw CFileException.
 * fd_ is -1 whenever no file is open, and the other methods test for that first.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn::platform {

CFileException::CFileException(Cause cause, int os_error, std::string what)
    : cause_(cause), os_error_(os_error), what_(std::move(what)) {}

namespace {
[[noreturn]] void raise_errno(const std::string& what, int err) {
    throw CFileException(CFileException::generic, err, what + ": " + std::strerror(err));
}
}  // namespace

CFile::~CFile() {
    // Abort instead of Close, because Close can throw and a destructor must not.
    Abort();
}

bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    // Reopening drops the previous file without reporting errors from closing it.
    Abort();
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        // Truncation depends on modeCreate: without that flag existing content stays, whatever
        // modeNoTruncate says.
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    int fd = ::open(path.c_str(), oflags, 0644);
    if (fd < 0) {
        // Saved first, since building the strings below may change errno.
        int err = errno;
        if (error) {
            auto cause = err == ENOENT                     ? CFileException::fileNotFound
                         : (err == EACCES || err == EPERM) ? CFileException::accessDenied
                                                           : CFileException::generic;
            *error = CFileException(cause, err, path + ": " + std::strerror(err));
        }
        return false;
    }
    struct stat st {};
    // open accepts a folder for reading, so it has to be sorted out afterwards.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = CFileException(CFileException::accessDenied, EISDIR, path + ": is a folder");
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

unsigned CFile::Read(void* buffer, unsigned count) {
    if (fd_ < 0)
        throw CFileException(CFileException::generic, EBADF, "read: file not open");
    auto* p = static_cast<char*>(buffer);
    unsigned total = 0;
    // Short reads are continued, so a result below count means the end of the file: 10 wanted, 4
    // read, then 0, returns 4.
    while (total < count) {
        ssize_t n = ::read(fd_, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_errno("read " + path_, errno);
        }
        if (n == 0)
            break;
        total += static_cast<unsigned>(n);
    }
    return total;
}

void CFile::Write(const void* buffer, unsigned count) {
    if (fd_ < 0)
        throw CFileException(CFileException::generic, EBADF, "write: file not open");
    auto* p = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < count) {
        // write may take part of the data; the loop goes on from the first byte not yet written.
        ssize_t n = ::write(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_errno("write " + path_, errno);
        }
        done += static_cast<unsigned>(n);
    }
}

// Write hands its bytes straight to the system, so no buffer is left to empty. This does not force
// data to disk.
void CFile::Flush() {}

std::int64_t CFile::Seek(std::int64_t offset, SeekPosition from) {
    if (fd_ < 0)
        throw CFileException(CFileException::generic, EBADF, "seek: file not open");
    int whence = from == end ? SEEK_END : from == current ? SEEK_CUR : SEEK_SET;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0)
        raise_errno("seek " + path_, errno);
    return r;
}

// Gives 0 also when no file is open or the descriptor cannot seek, such as a pipe.
std::int64_t CFile::GetPosition() const {
    if (fd_ < 0)
        return 0;
    off_t r = ::lseek(fd_, 0, SEEK_CUR);
    return r < 0 ? 0 : r;
}

std::int64_t CFile::GetLength() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    return st.st_size;
}

void CFile::Close() {
    if (fd_ < 0)
        return;
    int fd = fd_;
    // Cleared before closing, so a failed close is not repeated on a number the system may have
    // reused.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        raise_errno("close " + path_, errno);
}

void CFile::Abort() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace tarn::platform
