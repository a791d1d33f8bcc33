// CDataRcv, the frame receiver thread of one session: owns the frame
// connection and fills the frame store. Runs at idle priority; the control
// ends and joins it before the store is freed.
#pragma once

#include "video/data.h"

#include "platform/archive.h"
#include "platform/socket.h"
#include "platform/socket_file.h"
#include "platform/thread.h"

#include <chrono>
#include <memory>
#include <string>

namespace video {

class CDataRcv : public tarn::platform::CWinThread {
  public:
    // A read on the frame connection waits as long as the device stays
    // quiet (a camera may be switched off for hours); the control's teardown
    // interrupts it.
    static constexpr std::chrono::milliseconds kFrameReadLimit = std::chrono::hours(24);
    // Bytes asked of the socket per receive: a whole frame or more per
    // syscall when the device sends faster than we read.
    static constexpr unsigned kReceiveSize = 64 * 1024;

    CDataRcv(std::string host, int port, CData* data);
    ~CDataRcv() override;

    bool InitInstance() override;
    bool OnIdle(long count) override;
    int ExitInstance() override;

    bool ConnectData(const std::string& host, int port);
    void ReadPendingFrames();
    void ReceiveData();

    // Ends the thread and waits for it; safe to call twice.
    void End();

    bool IsConnected() const { return m_bConnected; }

  private:
    void DiscardConnection();

    std::unique_ptr<tarn::platform::CSocket> m_pSocket;
    std::unique_ptr<tarn::platform::CArchive> m_pArchive;
    std::unique_ptr<tarn::platform::CSocketFile> m_pFile;
    CData* m_pData;
    bool m_bConnected = false;
    std::string m_strHost;
    int m_nPort;
};

}  // namespace video
