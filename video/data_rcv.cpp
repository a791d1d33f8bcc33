#include "video/data_rcv.h"

#include "video/archive_frame_source.h"

#include <array>

namespace video {

namespace pf = tarn::platform;

CDataRcv::CDataRcv(std::string host, int port, CData* data)
    : m_pData(data), m_strHost(std::move(host)), m_nPort(port) {}

CDataRcv::~CDataRcv() {
    // The thread runs our overrides; it must be gone before our members are.
    End();
}

void CDataRcv::End() {
    RequestExit();
    Join();
}

bool CDataRcv::InitInstance() {
    m_bConnected = ConnectData(m_strHost, m_nPort);
    return m_bConnected;
}

bool CDataRcv::ConnectData(const std::string& host, int port) {
    m_pSocket = std::make_unique<pf::CSocket>();
    // No socket notifications: the thread waits for frame data in the read
    // itself, so a watcher would only add a poll and a peek per receive.
    if (!m_pSocket->Create(0, pf::SOCK_STREAM_TYPE, 0, nullptr)) {
        m_pSocket.reset();
        return false;
    }
    const pf::Settings limits = pf::Settings::current();
    m_pSocket->SetTimeLimits(limits.connect_timeout, kFrameReadLimit, limits.write_timeout);
    if (port <= 0 || port > 65535 || !m_pSocket->Connect(host, static_cast<unsigned>(port))) {
        m_pSocket.reset();
        return false;
    }
    m_pFile = std::make_unique<pf::CSocketFile>(m_pSocket.get(), true);
    m_pArchive = std::make_unique<pf::CArchive>(m_pFile.get(), pf::CArchive::load, kReceiveSize);
    return true;
}

bool CDataRcv::OnIdle(long count) {
    ReadPendingFrames();
    // While the connection lives, idle again at once: the next read blocks
    // until data arrives or the thread is asked to end, so this never spins
    // and the loop never sleeps on a timer between frames.
    if (m_pArchive)
        return true;
    return pf::CWinThread::OnIdle(count);
}

void CDataRcv::ReadPendingFrames() {
    if (!m_pArchive)
        return;
    ReceiveData();
    while (m_pSocket && m_pArchive && !m_pArchive->IsBufferEmpty() && !ExitRequested()) {
        ReceiveData();
    }
}

void CDataRcv::ReceiveData() {
    if (!m_pArchive || !m_pData)
        return;
    ArchiveFrameSource source(*m_pArchive);
    if (!m_pData->ReceiveStep(source)) {
        // A socket error, or the device ended the stream: nothing more can
        // arrive, so stop reading instead of reading an ended stream again.
        DiscardConnection();
    }
}

void CDataRcv::DiscardConnection() {
    m_pArchive.reset();
    m_pFile.reset();
    m_pSocket.reset();
}

int CDataRcv::ExitInstance() {
    if (m_bConnected) {
        m_pArchive.reset();
        m_pFile.reset();
        if (m_pSocket) {
            m_pSocket->ShutDown(pf::CAsyncSocket::sends);
            std::array<char, 50> scratch{};
            while (m_pSocket->Receive(scratch.data(), static_cast<int>(scratch.size())) > 0) {
            }
            m_pSocket.reset();
        }
    }
    return pf::CWinThread::ExitInstance();
}

}  // namespace video
