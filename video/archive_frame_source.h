// The frame reader's byte stream over the frame connection's loading archive.
#pragma once

#include "video/frame_source.h"

#include "platform/archive.h"

namespace video {

class ArchiveFrameSource : public FrameSource {
  public:
    explicit ArchiveFrameSource(tarn::platform::CArchive& ar) : m_ar(ar) {}
    std::size_t Read(void* dst, std::size_t n) override;
    std::size_t ReadSome(void* dst, std::size_t n) override;
    bool IsBufferEmpty() const override { return m_ar.IsBufferEmpty(); }

  private:
    tarn::platform::CArchive& m_ar;
};

}  // namespace video
