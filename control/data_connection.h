// The second connection the device names in its ACKSTART reply. The device
// control opens and closes it but never reads or writes it; holding it open
// is what the device expects of a logged-in client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/archive.h"
#include "platform/socket.h"
#include "platform/socket_file.h"

namespace tarn::control {

class CDataConnection {
  public:
    // Creates the socket and connects to address at port, then the socket
    // file and a 4096-byte reading archive over it. False, with nothing
    // left behind, when the socket cannot be made or the connect fails.
    bool Open(const std::string& address, std::uint16_t port);
    // Drops the reading archive and the socket file.
    void DiscardArchive();
    // Half-closes, drains until the device closes, and drops the socket.
    void CloseSocket();
    bool IsOpen() const { return m_pSocket != nullptr; }

  private:
    std::unique_ptr<platform::CSocket> m_pSocket;
    std::unique_ptr<platform::CSocketFile> m_pFile;
    std::unique_ptr<platform::CArchive> m_pArchiveIn;
};

}  // namespace tarn::control
