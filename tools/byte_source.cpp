/*
 * Serves reads of an exact length at any offset, from memory or from a file. Both sources test the
 * range against their size first and refuse one that does not fit. FileSource takes its size once,
 * on opening, so bytes appended later stay out of reach.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarn::front {

bool MemorySource::read_at(std::uint64_t offset, void* out, std::size_t n) {
    if (offset > bytes_.size() || n > bytes_.size() - offset)
        return false;
    if (n)
        std::memcpy(out, bytes_.data() + offset, n);
    return true;
}

FileSource::FileSource(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        close(fd_);
        fd_ = -1;
        throw std::runtime_error(path + " is not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0)
        close(fd_);
}

bool FileSource::read_at(std::uint64_t offset, void* out, std::size_t n) {
    if (offset > size_ || n > size_ - offset)
        return false;
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop continues from there.
        ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace tarn::front
