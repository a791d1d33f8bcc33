// Recording live frames (.mpg for MPEG, .mov for JPEG), single-picture
// snapshots, and playback of recordings.
#include "video/bitmap_file.h"
#include "video/video_ctrl.h"

#include "platform/automation.h"

#include <algorithm>

namespace video {

namespace pf = tarn::platform;

bool CVideoCtrl::StartSaveImage(std::string FileName) {
    // A recording already writing a file is finished first, so it keeps
    // every picture and its movie atom; the new one starts at the next frame.
    CloseRecordingFile();
    m_nFramesRecorded = 0;
    m_strRecordName = std::move(FileName);
    m_bRecordPending = true;
    m_bRecording = true;
    return true;
}

bool CVideoCtrl::StopSaveImage() {
    m_bRecordPending = false;
    m_bRecording = false;
    CloseRecordingFile();
    return true;
}

void CVideoCtrl::CloseRecordingFile() {
    if (m_fileMpg.IsOpen())
        m_fileMpg.Abort();
    if (m_movie.IsOpen())
        m_movie.Finish();
}

void CVideoCtrl::CreateRecordingFile(char frameType) {
    if (frameType == kFrameTypeMpeg) {
        m_bRecordMov = false;
        m_fileMpg.Open(m_strRecordName + ".mpg",
                       pf::CFile::modeCreate | pf::CFile::modeReadWrite | pf::CFile::typeBinary);
    } else {
        m_bRecordMov = true;
        m_movie.Open(m_strRecordName);
    }
    // A file that cannot be created drops the request: nothing is written
    // and the recording ends, rather than retrying on every frame.
    if (!m_fileMpg.IsOpen() && !m_movie.IsOpen())
        m_bRecording = false;
}

void CVideoCtrl::RecordFrame(FrameRecord& record) {
    if (m_bRecording && m_bRecordPending) {
        CreateRecordingFile(record.frameType());
        m_bRecordPending = false;
    }
    if (!m_bRecording)
        return;
    // A frame of the other format than the one that chose the file has no
    // file to go to: it is left out of the recording.
    if (record.frameType() == kFrameTypeMpeg) {
        if (m_bRecordMov || !m_fileMpg.IsOpen())
            return;
        const std::uint32_t length = std::min<std::uint32_t>(
            record.length(), static_cast<std::uint32_t>(record.data.size()));
        // The decoder's end code becomes zero stuffing between frames.
        for (std::uint32_t i = length >= 3 ? length - 3 : 0; i < length; ++i)
            record.data[i] = 0;
        try {
            m_fileMpg.Write(record.data.data(), length);
            ++m_nFramesRecorded;
        } catch (const pf::CFileException&) {
            // Not reported; the next frame tries again.
        }
    } else if (record.frameType() == kFrameTypeJpeg) {
        if (!m_bRecordMov || !m_movie.IsOpen())
            return;
        if (m_movie.AddFrame(record.data.data(), record.length()) == record.length()) {
            ++m_nFramesRecorded;
        }
    }
}

bool CVideoCtrl::SaveSinglePicture(std::string FileName) {
    m_strSnapshotName = std::move(FileName);
    m_bSnapshotPending = true;
    return true;
}

void CVideoCtrl::WritePendingSnapshot() {
    if (!m_bSnapshotPending)
        return;
    // Before any picture has been decoded there is nothing to save: the
    // request waits for the first one.
    if (m_nWidth <= 0 || m_nHeight <= 0)
        return;
    // A file that cannot be created drops the request.
    WriteSnapshotBitmap(m_strSnapshotName, m_rgbFrame.data(), m_rgbFrame.size(), m_nWidth,
                        m_nHeight);
    m_bSnapshotPending = false;
}

bool CVideoCtrl::PlayStart(std::string FileName) {
    // The running playback ends on the stream it was started on, before that
    // stream is replaced.
    PlayStop();
    ReleaseMpegStream();
    m_pMpegStream = mpeg_init(&FrameGetByte, &FrameRead, &FrameSeek, 24);
    m_strPlayName = std::move(FileName);

    const bool mpg = m_strPlayName.find(".mpg") != std::string::npos;
    const bool mov = !mpg && m_strPlayName.find(".mov") != std::string::npos;
    if (!mpg && !mov)
        return false;

    auto file = std::make_unique<PlayFile>();
    file->fp = std::fopen(m_strPlayName.c_str(), "rb");
    if (!file->fp) {
        pf::ThrowError(pf::CTL_E_FILENOTFOUND, "cannot open " + m_strPlayName);
    }
    m_pPlayFile = std::move(file);

    m_decodeSettings.reserved = 1;
    m_decodeSettings.output_mode = 23;
    m_decodeSettings.conversion_variant = 0;
    if (mpg) {
        m_bPlayJpeg = false;
        if (m_pMpegStream) {
            mpeg_file_init(m_pMpegStream, &FileGetByte, &FileRead, &FileSeek, m_pPlayFile.get(),
                           &m_decodeSettings);
        }
    } else {
        m_bPlayJpeg = true;
        m_hJpeg = jpeg_init(&FileGetByte, &FileRead, &FileSeek, nullptr);
        jpeg_file_init(m_hJpeg, m_pPlayFile.get());
    }
    m_bPlaying = true;
    StartFrameTimer();
    return true;
}

bool CVideoCtrl::PlayStop() {
    if (!m_bPlaying)
        return true;
    if (m_strPlayName.find(".mpg") != std::string::npos) {
        if (m_pMpegStream)
            mpeg_file_exit(m_pMpegStream);
    } else if (m_strPlayName.find(".mov") != std::string::npos) {
        jpeg_file_exit(m_hJpeg);
        m_hJpeg = jpeg_init(nullptr, nullptr, nullptr, &FrameGetData);
    } else {
        return false;
    }
    if (m_pPlayFile) {
        if (m_pPlayFile->fp)
            std::fclose(m_pPlayFile->fp);
        m_pPlayFile.reset();
    }
    m_bPlaying = false;
    return true;
}

}  // namespace video
