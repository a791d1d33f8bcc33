/*
 * Opens the second connection in layers, a socket, a socket file over it and a reading archive
 * over that, linked by raw pointers; teardown therefore runs from the top, DiscardArchive() before
 * CloseSocket().
 */
#include "control/data_connection.h"

#include "control/command_channel.h"

namespace tarn::control {

bool CDataConnection::Open(const std::string& address, std::uint16_t port) {
    m_pSocket = std::make_unique<platform::CSocket>();
    if (!m_pSocket->Create(0, platform::SOCK_STREAM_TYPE, platform::FD_ALL_EVENTS, nullptr)) {
        m_pSocket.reset();
        return false;
    }
    if (!m_pSocket->Connect(address, port)) {
        // Dropping the unconnected socket keeps IsOpen() false after a failed connect.
        m_pSocket.reset();
        return false;
    }
    m_pFile = std::make_unique<platform::CSocketFile>(m_pSocket.get(), true);
    m_pArchiveIn = std::make_unique<platform::CArchive>(m_pFile.get(), platform::CArchive::load,
                                                        kArchiveBufferSize);
    return true;
}

void CDataConnection::DiscardArchive() {
    m_pArchiveIn.reset();
    m_pFile.reset();
}

void CDataConnection::CloseSocket() {
    ShutdownAndDrain(m_pSocket);
}

}  // namespace tarn::control
