/*
 * Carries command lines to the device and reply lines back over one socket. Open stacks a socket
 * file on the socket and two archives, one per direction, on that file; Send writes through one
 * and, if asked, reads replies through the other, passing each line to the handler. The objects
 * refer to each other by raw pointer, so they are torn down from the archives inward. Losing the
 * writing side leaves reading possible, while a failed read drops everything. The sending gate is
 * a separate function that callers apply before Send.
 */
#include "control/command_channel.h"

#include "platform/settings.h"

#include <array>
#include <chrono>
#include <utility>

namespace tarn::control {

void CMsg::Init() {
    m_bClose = false;
    m_strText.clear();
    m_msgList.clear();
}

// When the read throws, nothing has been appended yet, so a failed read never hands a line to the
// handler.
void CMsg::Serialize(platform::CArchive& ar) {
    if (ar.IsLoading()) {
        ar.ReadString(m_strText);
        m_msgList.push_back(m_strText);
    } else {
        ar.Write(m_strText.data(), static_cast<unsigned>(m_strText.size()));
    }
}

// The connecting test comes first and overrides started: while connecting, "END" is held back even
// if an earlier session had started, yet "PTZUPSTART" passes because it contains "START".
bool PassesGate(std::string_view text, const GateState& state) {
    const bool start = text.find("START") != std::string_view::npos;
    const bool login = text.find(state.loginLine) != std::string_view::npos;
    if (state.connecting && !start && !login) {
        return false;
    }
    return state.started || start || login;
}

CCommandChannel::CCommandChannel(ReplyHandler handler, SocketFactory make_socket)
    : m_handler(std::move(handler)), m_makeSocket(std::move(make_socket)) {
    if (!m_makeSocket) {
        m_makeSocket = [] { return std::make_unique<platform::CSocket>(); };
    }
}

// A control destroyed without Close still releases its connection; the
// device sees it close.
CCommandChannel::~CCommandChannel() = default;

bool CCommandChannel::CanWrite() const {
    return m_pSocket != nullptr && m_pFile != nullptr && m_pArchiveOut != nullptr;
}

// Any earlier channel must be closed first, since its archives and file would still point at the
// socket replaced here. The file and archives are made only after Connect succeeds, so the failure
// paths have just the socket to drop.
bool CCommandChannel::Open(const std::string& address, std::uint16_t port) {
    m_pSocket = m_makeSocket();
    if (!platform::AfxSocketInit()) {
        m_pSocket.reset();
        return false;
    }
    if (!m_pSocket->Create(0, platform::SOCK_STREAM_TYPE, platform::FD_ALL_EVENTS, nullptr)) {
        m_pSocket.reset();
        return false;
    }
    if (!m_pSocket->Connect(address, port)) {
        m_pSocket.reset();
        return false;
    }
    m_pFile = std::make_unique<platform::CSocketFile>(m_pSocket.get(), true);
    m_pArchiveIn = std::make_unique<platform::CArchive>(m_pFile.get(), platform::CArchive::load,
                                                        kArchiveBufferSize);
    m_pArchiveOut = std::make_unique<platform::CArchive>(m_pFile.get(), platform::CArchive::store,
                                                         kArchiveBufferSize);
    return true;
}

void CCommandChannel::Send(std::string_view text, bool wait_for_reply) {
    if (m_pArchiveOut) {
        CMsg msg;
        msg.m_strText.assign(text);
        msg.m_strText += '\n';
        try {
            msg.Serialize(*m_pArchiveOut);
            m_pArchiveOut->Flush();
        } catch (const platform::CFileException&) {
            // Only the writing side goes: CanWrite turns false while IsOpen stays true, so the
            // wait for a reply below still takes place.
            m_pArchiveOut->Abort();
            m_pArchiveOut.reset();
        }
    }
    if (wait_for_reply && IsOpen()) {
        ReadPendingReplies();
    }
}

// The message is a local object because the handler may send again and so re-enter this method.
// Lines are delivered before the channel is discarded.
void CCommandChannel::ReceiveReply() {
    if (!m_pArchiveIn) {
        return;
    }
    CMsg msg;
    try {
        msg.Serialize(*m_pArchiveIn);
    } catch (const platform::CFileException&) {
        msg.m_bClose = true;
        if (m_pArchiveOut) {
            m_pArchiveOut->Abort();
        }
    }
    while (!msg.m_msgList.empty()) {
        const std::string line = std::move(msg.m_msgList.front());
        msg.m_msgList.pop_front();
        m_handler(line);
    }
    if (msg.m_bClose) {
        DiscardAll();
    }
}

void CCommandChannel::ReadPendingReplies() {
    ReceiveReply();
    // The pointers are tested again each round, as a failed read or the handler may have dropped
    // them. If one receive brought three lines, the call above takes the first and this loop the
    // other two.
    while (m_pSocket && m_pArchiveIn && !m_pArchiveIn->IsBufferEmpty()) {
        ReceiveReply();
    }
}

void CCommandChannel::DiscardArchives() {
    m_pArchiveOut.reset();
    m_pArchiveIn.reset();
    m_pFile.reset();
}

void CCommandChannel::CloseSocket() {
    ShutdownAndDrain(m_pSocket);
}

void CCommandChannel::DiscardAll() {
    m_pArchiveIn.reset();
    m_pArchiveOut.reset();
    m_pFile.reset();
    m_pSocket.reset();
}

void ShutdownAndDrain(std::unique_ptr<platform::CSocket>& socket) {
    if (!socket) {
        return;
    }
    socket->ShutDown(platform::CSocket::sends);
    // A device that never closes its side holds the drain only for the
    // drain's time limit, counted for the drain as a whole.
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once and each receive gets only what remains: with a limit of 2000 ms,
    // a receive starting after 1500 ms may wait 500. A steady clock keeps changes of the system
    // time out of it.
    const auto deadline = Clock::now() + platform::Settings::current().drain_timeout;
    std::array<char, 50> scratch{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 ||
            socket->ReceiveWithin(scratch.data(), static_cast<int>(scratch.size()), left) <= 0) {
            break;
        }
    }
    socket.reset();
}

}  // namespace tarn::control
