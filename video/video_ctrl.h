// CVideoCtrl: the video control. Logs in to a device, receives its pictures
// on a second connection, decodes and paints them stretched into its window,
// records them (.mov for JPEG, .mpg for MPEG), saves snapshots and plays
// recordings back. Everything runs on the thread that owns its window,
// except the frame receiver (CDataRcv), which shares only the frame store.
#pragma once

#include "video/chat_socket.h"
#include "video/data.h"
#include "video/data_rcv.h"
#include "video/frame_input.h"
#include "video/mov_writer.h"

#include "control/command_channel.h"
#include "decoder/mpeg_api.h"
#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/olecontrol.h"
#include "tarnpic/jpeg_api.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace video {

inline constexpr int kMaxPictureWidth = 352;
inline constexpr int kMaxPictureHeight = 288;
inline constexpr std::size_t kRgbFrameBytes = kMaxPictureWidth * kMaxPictureHeight * 3;
inline constexpr std::size_t kScreenBytes = kMaxPictureWidth * kMaxPictureHeight * 4;
inline constexpr std::uintptr_t kFrameTimerId = 0;
inline constexpr unsigned kFrameTimerMs = 10;
inline constexpr const char* kBackgroundFile = "Background.bmp";

class CVideoCtrl : public tarn::platform::COleControl {
  public:
    CVideoCtrl();
    ~CVideoCtrl() override;

    // --- automation (_DVideo) ---------------------------------------------
    std::string GetAckstr();
    bool SetServerIP(std::string ServerIP);
    bool Setcamera(std::int16_t CameraID);
    bool StartSaveImage(std::string FileName);
    bool StopSaveImage();
    bool SaveSinglePicture(std::string FileName);
    bool LiveStart();
    bool LiveStop();
    bool PlayStart(std::string FileName);
    bool PlayStop();
    bool SetUserName(std::string UserName);
    bool SetPassWord(std::string PassWord);
    bool Close();
    void AboutBox();

    // --- framework overrides ------------------------------------------------
    const tarn::platform::DispatchTable& GetDispatchTable() const override;
    void OnDraw(tarn::platform::CDC* dc, const tarn::platform::CRect& bounds,
                const tarn::platform::CRect& invalid) override;
    void DoPropExchange(tarn::platform::CPropExchange* px) override;
    void OnResetState() override;
    void OnTimer(std::uintptr_t id) override;
    tarn::platform::DialogInfo GetAboutBox() const override;
    std::vector<tarn::platform::PropertyPageInfo> GetPropertyPages() const override;

    // --- session internals --------------------------------------------------
    void SendCommand(const std::string& text);
    void ReadPendingReplies();
    void OnReply(const std::string& line);
    void OnChannelClosedByPeer() { m_bPeerClosed = true; }
    void Disconnect();
    void StartFrameTimer();

    // --- frames --------------------------------------------------------------
    void ConsumeFrame();
    void DecodeAndShow(FrameRecord* record);
    void RecordFrame(FrameRecord& record);

    // State that tests and tools look at.
    bool IsConnecting() const { return m_bConnecting; }
    bool IsStarted() const { return m_bStarted; }
    bool IsPlaying() const { return m_bPlaying; }
    bool IsRecording() const { return m_bRecording; }
    bool HasReceiver() const { return m_pDataRcv != nullptr; }
    CData* FrameStore() const { return m_pData.get(); }
    int PictureWidth() const { return m_nWidth; }
    int PictureHeight() const { return m_nHeight; }
    const std::uint8_t* RgbFrame() const { return m_rgbFrame.data(); }
    std::uint64_t PicturesShown() const { return m_nPicturesShown; }
    std::uint64_t FramesConsumed() const { return m_nFramesConsumed; }
    std::uint64_t FramesRecorded() const { return m_nFramesRecorded; }
    int ReceiversStarted() const { return m_nReceiversStarted; }
    // Header of the last live frame painted (its sequence number and send
    // time let benchmarks measure arrival-to-screen latency).
    const FrameHeader& LastShownHeader() const { return m_lastShownHeader; }

  private:
    void CreateDecoders();
    void ReleaseMpegStream();
    void StartReceiver(int port);
    void EndReceiver();
    void CreateRecordingFile(char frameType);
    void CloseRecordingFile();
    void WritePendingSnapshot();
    void PaintPicture();
    std::string LoginLine() const;

    // Session (command channel and login state).
    std::string m_strServerIP;
    std::string m_strUserName;
    std::string m_strPassWord;
    std::int16_t m_nCameraID = 1;
    bool m_bConnecting = false;
    bool m_bStarted = false;
    bool m_bPeerClosed = false;
    std::string m_strAckstr;
    std::unique_ptr<tarn::control::CCommandChannel> m_pChannel;

    // Decoders.
    TarnpicHandle m_hJpeg = 0;
    DecoderStream* m_pMpegStream = nullptr;

    // Frame channel.
    std::unique_ptr<CData> m_pData;
    std::unique_ptr<CDataRcv> m_pDataRcv;

    // Picture.
    std::vector<std::uint8_t> m_rgbFrame = std::vector<std::uint8_t>(kRgbFrameBytes, 0);
    // The picture in the screen's format, kept between paints so a live
    // picture is converted straight into it without allocating.
    tarn::platform::CBitmap m_screenBitmap;
    // No picture has been decoded yet: a snapshot or paint has nothing to show.
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    DecodeSettings m_decodeSettings{};
    std::uint64_t m_nPicturesShown = 0;
    FrameHeader m_lastShownHeader{};
    std::uint64_t m_nFramesConsumed = 0;
    std::uint64_t m_nFramesRecorded = 0;  // in the current recording
    int m_nReceiversStarted = 0;

    // Recording.
    bool m_bRecording = false;
    bool m_bRecordPending = false;
    std::string m_strRecordName;
    bool m_bRecordMov = false;
    tarn::platform::CFile m_fileMpg;
    CMovWriter m_movie;

    // Snapshot.
    bool m_bSnapshotPending = false;
    std::string m_strSnapshotName;

    // Playback.
    bool m_bPlaying = false;
    bool m_bPlayJpeg = false;
    std::unique_ptr<PlayFile> m_pPlayFile;
    std::string m_strPlayName;
};

}  // namespace video
