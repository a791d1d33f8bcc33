/*
 * Lets the frame store read from a loading archive, turning its file exceptions into
 * FrameSourceError, the type the store's ReceiveStep catches.
 */
#include "video/archive_frame_source.h"

#include "platform/file.h"

namespace video {

std::size_t ArchiveFrameSource::ReadSome(void* dst, std::size_t n) {
    try {
        return m_ar.Read(dst, static_cast<unsigned>(n));
    } catch (const tarn::platform::CFileException& e) {
        throw FrameSourceError(e.what());
    }
}

std::size_t ArchiveFrameSource::Read(void* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = ReadSome(static_cast<std::uint8_t*>(dst) + done, n - done);
        // Zero ends the loop, so the caller sees a short count.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

}  // namespace video
