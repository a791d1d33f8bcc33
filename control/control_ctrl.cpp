#include "control/control_ctrl.h"

#include <chrono>
#include <thread>

#include "control/command_lines.h"
#include "control/reply_parser.h"

namespace tarn::control {
namespace {

constexpr unsigned kPollTimerId = 0;
constexpr unsigned kPollPeriodMs = 1000;
constexpr auto kCloseSettleTime = std::chrono::milliseconds(100);

constexpr std::string_view kStatusPolls[] = {
    "PTZSTATUS", "GETALARMOUTSTATE", "GETFRAMESTATUS", "GETHDDPERCENT", "CHECKHDDSTATE",
};

// A login level of 2 or below is an accepted login; negative levels count.
bool IsAcceptedLogin(std::int16_t level) {
    return level <= 2;
}

}  // namespace

CControlCtrl::CControlCtrl() : m_channel([this](const std::string& line) { OnReply(line); }) {}

// Connections still open are released with the control (closed without END
// or the drain); a container is expected to call Close first.
CControlCtrl::~CControlCtrl() = default;

bool CControlCtrl::SetUserName(const std::string& user_name) {
    if (!IsSafeCommandText(user_name)) {
        return false;
    }
    m_strUserName = user_name;
    return true;
}

bool CControlCtrl::SetPassWord(const std::string& password) {
    if (!IsSafeCommandText(password)) {
        return false;
    }
    m_strPassWord = password;
    return true;
}

bool CControlCtrl::SetServerIP(const std::string& server_ip) {
    if (m_bConnecting) {
        return false;
    }
    m_bConnecting = true;
    m_strServerIP = server_ip;
    if (m_channel.HasSocket()) {
        CloseChannel();
        m_bStarted = false;
    }
    if (!m_channel.Open(server_ip, kCommandPort)) {
        m_bConnecting = false;
        m_bStarted = false;
        return false;
    }
    SendCommand("START");
    SendCommand(LoginLine(m_strUserName, m_strPassWord));
    // A device that let a read fail or run out of time before ACKSTART took
    // the channel with it: that attempt is over, so a later SetServerIP may
    // try again instead of being refused for as long as the control lives.
    if (m_bConnecting && !m_channel.IsOpen()) {
        m_bConnecting = false;
    }
    return true;
}

bool CControlCtrl::Close() {
    SendCommand("END");
    std::this_thread::sleep_for(kCloseSettleTime);
    CloseChannel();
    return true;
}

void CControlCtrl::CloseChannel() {
    // Writes a second END when Close already wrote one; the device may rely
    // on it. During SetServerIP the gate stops it (m_bConnecting is set).
    if (m_channel.CanWrite()) {
        SendCommand("END");
    }
    m_channel.DiscardArchives();
    m_data.DiscardArchive();
    m_channel.CloseSocket();
    m_data.CloseSocket();
    m_status.ResetOnClose();
    m_nLoginLevel = 3;
}

bool CControlCtrl::RemoteReset() {
    SendCommand("REMOTERESET");
    return true;
}

bool CControlCtrl::PTZControl(std::int16_t action_id, std::int16_t camera_id, std::int16_t param) {
    // An action id without a keyword writes nothing.
    if (const auto line = PtzControlLine(action_id, camera_id, param)) {
        SendCommand(*line);
    }
    return true;
}

bool CControlCtrl::SetDOState(std::int16_t alarm_out_id, std::int16_t state) {
    SendCommand(SetAlarmOutLine(alarm_out_id, state));
    return true;
}

bool CControlCtrl::SetTime(std::int32_t year, std::int32_t month, std::int32_t date,
                           std::int32_t hour, std::int32_t minute, std::int32_t second) {
    SendCommand(SetTimeLine(year, month, date, hour, minute, second));
    return true;
}

bool CControlCtrl::SetCaption(std::int16_t camera_id, const std::string& caption) {
    if (!IsSafeCommandText(caption)) {
        return false;
    }
    SendCommand(SetCaptionLine(camera_id, caption));
    return true;
}

std::string CControlCtrl::GetCaption(std::int16_t camera_id) {
    SendCommand(GetCaptionLine(camera_id));
    return m_status.m_strCaption;
}

std::string CControlCtrl::GetTime() {
    SendCommand("GETTIME");
    return m_status.m_strTime;
}

void CControlCtrl::SendCommand(std::string_view text) {
    const std::string login_line = LoginLine(m_strUserName, m_strPassWord);
    if (!PassesGate(text, GateState{m_bConnecting, m_bStarted, login_line})) {
        return;
    }
    m_channel.Send(text, /*wait_for_reply=*/true);
}

void CControlCtrl::OnReply(const std::string& line) {
    const auto kind = ApplyReply(m_status, line);
    if (kind == ReplyKind::kAckStart) {
        OnAckStart(line);
    } else if (kind == ReplyKind::kAckUserLogin) {
        OnAckUserLogin(line);
    }
}

void CControlCtrl::OnAckStart(const std::string& line) {
    const std::int32_t port = ReadNumberAfterKeyword(line, ReplyKind::kAckStart);
    // A port outside 1..65535 names no connection; it is not cut to 16 bits
    // (which would reach some unrelated port).
    if (port > 0 && port <= 65535) {
        OpenDataConnection(m_strServerIP, static_cast<std::uint16_t>(port));
    }
    m_bConnecting = false;
    m_bStarted = true;
}

bool CControlCtrl::OpenDataConnection(const std::string& address, std::uint16_t port) {
    // A data connection left from a channel lost to a read failure is
    // replaced; dropping it closes it.
    m_data = CDataConnection{};
    return m_data.Open(address, port);
}

void CControlCtrl::OnAckUserLogin(const std::string& line) {
    m_nLoginLevel =
        static_cast<std::int16_t>(ReadNumberAfterKeyword(line, ReplyKind::kAckUserLogin));
    if (!IsAcceptedLogin(m_nLoginLevel)) {
        return;
    }
    SendStatusPolls();
    SetTimer(kPollTimerId, kPollPeriodMs);
}

void CControlCtrl::SendStatusPolls() {
    for (const auto poll : kStatusPolls) {
        SendCommand(poll);
    }
}

void CControlCtrl::OnTimer(std::uintptr_t id) {
    if (IsAcceptedLogin(m_nLoginLevel)) {
        SendStatusPolls();
    }
    FireStatusEvents();
    COleControl::OnTimer(id);
}

void CControlCtrl::FireStatusEvents() {
    // No change detection: a value that stays non-zero fires every tick.
    if (m_status.m_nMotionState != 0) {
        FireMotionStatusChange(m_status.m_nMotionState);
    }
    if (m_status.m_nDIState != 0) {
        FireDIStatusChange(m_status.m_nDIState);
    }
    if (m_status.m_nVLossState != 0) {
        FireVLossStatusChange(m_status.m_nVLossState);
    }
    if (m_status.m_nHddState == 1) {
        FireHDDFull();
    }
}

}  // namespace tarn::control
