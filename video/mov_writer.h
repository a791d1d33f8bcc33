// CMovWriter: records JPEG pictures as a one-track movie. Pictures go to the
// file as they arrive (one write and one flush each, so a killed process
// leaves them on disk); the movie atom, built from the noted sizes, is
// written at Finish.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace video {

class CMovWriter {
  public:
    static constexpr std::size_t kOutputBufferSize = 8192;

    CMovWriter() = default;
    CMovWriter(const CMovWriter&) = delete;
    CMovWriter& operator=(const CMovWriter&) = delete;
    virtual ~CMovWriter();

    // Forms "<baseName>.mov" and creates (or empties) it. Always 1; IsOpen
    // tells whether the file could be created.
    int Open(const std::string& baseName);
    // Writes one picture; returns its length, or 0 when nothing was written.
    std::uint16_t AddFrame(const std::uint8_t* data, std::uint32_t length);
    // Writes the movie atom and closes the file. Nothing happens when closed.
    void Finish();

    bool IsOpen() const { return m_pFile != nullptr; }
    std::int32_t FrameCount() const { return m_nFrameCount; }
    const std::string& FileName() const { return m_strFileName; }

    // The value written into the six creation and modification time fields;
    // by default the time of writing, in seconds since the start of 1904.
    void SetTime(std::uint32_t t) {
        m_nTime = t;
        m_bFixedTime = true;
    }

  private:
    bool WriteMovieAtom();
    bool WriteBuffered(const void* bytes, std::size_t count);
    bool FlushBuffer();

    std::vector<std::uint8_t> m_outBuf;
    std::uint32_t m_nBuffered = 0;
    std::FILE* m_pFile = nullptr;
    std::int32_t m_nFrameCount = 0;
    std::vector<std::uint32_t> m_frameSizes;
    std::string m_strFileName;
    std::uint32_t m_nTime = 0;
    bool m_bFixedTime = false;
};

}  // namespace video
