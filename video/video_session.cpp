// The conversation with the device: connection and login, reply lines, the
// live-stream commands, and teardown.
#include "video/reply_parse.h"
#include "video/video_ctrl.h"

#include "platform/thread.h"

namespace video {

namespace pf = tarn::platform;

void CChatSocket::OnReceive(int error_code) {
    pf::CSocket::OnReceive(error_code);
    if (m_pCtrl)
        m_pCtrl->ReadPendingReplies();
}

void CChatSocket::OnClose(int error_code) {
    pf::CSocket::OnClose(error_code);
    if (m_pCtrl)
        m_pCtrl->OnChannelClosedByPeer();
}

std::string CVideoCtrl::LoginLine() const {
    return "USERLOGIN " + m_strUserName + " " + m_strPassWord;
}

// A line feed or carriage return in a credential would end the login line
// early and let the rest reach the device as a command of its own: such
// text is refused and nothing is stored, as in the device control.
static bool EndsNoLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

bool CVideoCtrl::SetUserName(std::string UserName) {
    if (!EndsNoLine(UserName))
        return false;
    m_strUserName = std::move(UserName);
    return true;
}

bool CVideoCtrl::SetPassWord(std::string PassWord) {
    if (!EndsNoLine(PassWord))
        return false;
    m_strPassWord = std::move(PassWord);
    return true;
}

bool CVideoCtrl::Setcamera(std::int16_t CameraID) {
    m_nCameraID = CameraID;
    return true;
}

std::string CVideoCtrl::GetAckstr() {
    return m_strAckstr;
}

void CVideoCtrl::ReleaseMpegStream() {
    if (m_pMpegStream)
        mpeg_exit(m_pMpegStream);
    m_pMpegStream = nullptr;
}

void CVideoCtrl::CreateDecoders() {
    // A new session gets new decoders; the old stream is released (a JPEG
    // handle cannot be released and lives on in the library).
    m_hJpeg = jpeg_init(nullptr, nullptr, nullptr, &FrameGetData);
    ReleaseMpegStream();
    m_pMpegStream = mpeg_init(&FrameGetByte, &FrameRead, &FrameSeek, 24);
}

bool CVideoCtrl::SetServerIP(std::string ServerIP) {
    if (m_bConnecting)
        return false;
    m_bConnecting = true;
    m_strServerIP = std::move(ServerIP);

    // A playback runs on the decoders about to be replaced: end it first.
    PlayStop();
    CreateDecoders();

    if (m_pChannel && m_pChannel->HasSocket()) {
        Disconnect();
        m_bStarted = false;
    }
    m_pChannel.reset();
    m_bPeerClosed = false;
    m_pChannel = std::make_unique<tarn::control::CCommandChannel>(
        [this](const std::string& line) { OnReply(line); },
        [this] { return std::make_unique<CChatSocket>(this); });
    if (!m_pChannel->Open(m_strServerIP, tarn::control::kCommandPort)) {
        m_pChannel.reset();
        m_bConnecting = false;
        m_bStarted = false;
        return false;
    }
    SendCommand("START");
    SendCommand(LoginLine());
    return true;
}

void CVideoCtrl::SendCommand(const std::string& text) {
    const std::string login = LoginLine();
    tarn::control::GateState gate{m_bConnecting, m_bStarted, login};
    if (!tarn::control::PassesGate(text, gate))
        return;
    if (!m_pChannel)
        return;
    const bool wait =
        text.find("START") != std::string::npos || text.find("REMOTELOGIN") != std::string::npos;
    m_pChannel->Send(text, wait);
}

void CVideoCtrl::ReadPendingReplies() {
    // After the device has closed its side every read gives an empty line
    // at once; reading on would only spin.
    if (!m_pChannel || m_bPeerClosed)
        return;
    m_pChannel->ReadPendingReplies();
}

void CVideoCtrl::OnReply(const std::string& line) {
    m_strAckstr = line;
    if (line.find("ACKSTART") == std::string::npos)
        return;
    m_bConnecting = false;
    m_bStarted = true;
    StartReceiver(ParseAckstartPort(line));
}

void CVideoCtrl::StartReceiver(int port) {
    // A second ACKSTART replaces the session's receiver: the old one is
    // ended and freed first, so none outlives the control.
    EndReceiver();
    m_pData = std::make_unique<CData>();
    m_pDataRcv = std::make_unique<CDataRcv>(m_strServerIP, port, m_pData.get());
    if (!m_pDataRcv->CreateThread(pf::CREATE_SUSPENDED)) {
        m_pDataRcv.reset();
        return;
    }
    m_pDataRcv->SetThreadPriority(pf::THREAD_PRIORITY_IDLE);
    m_pDataRcv->ResumeThread();
    ++m_nReceiversStarted;
    StartFrameTimer();
}

void CVideoCtrl::EndReceiver() {
    if (m_pDataRcv) {
        m_pDataRcv->End();
        m_pDataRcv.reset();
    }
    m_pData.reset();
}

void CVideoCtrl::StartFrameTimer() {
    SetTimer(kFrameTimerId, kFrameTimerMs);
}

bool CVideoCtrl::LiveStart() {
    SendCommand("SETCAMERA 1 ID 0 CAMERA " + std::to_string(m_nCameraID) + " ANIMATION 1");
    return true;
}

bool CVideoCtrl::LiveStop() {
    SendCommand("SETCAMERA 1 ID 0 CAMERA " + std::to_string(m_nCameraID) + " ANIMATION 0");
    return true;
}

bool CVideoCtrl::Close() {
    SendCommand("END");
    pf::Sleep(100);
    Disconnect();
    return true;
}

void CVideoCtrl::Disconnect() {
    if (m_pChannel) {
        m_pChannel->DiscardArchives();
        m_pChannel->CloseSocket();
    }
    EndReceiver();
}

}  // namespace video
