// CChatSocket: the command channel's socket, which tells its control when
// reply lines have arrived.
#pragma once

#include "platform/socket.h"

namespace video {

class CVideoCtrl;

class CChatSocket : public tarn::platform::CSocket {
  public:
    explicit CChatSocket(CVideoCtrl* owner) : m_pCtrl(owner) {}
    void OnReceive(int error_code) override;
    void OnClose(int error_code) override;

    static constexpr const char* kRuntimeClass = "CChatSocket";

  private:
    CVideoCtrl* m_pCtrl;
};

}  // namespace video
