// CControlCtrl: the device control. Logs in to a device, sends it commands,
// polls its status once a second into a cache that its queries return, and
// fires events from that cache. Everything runs on the thread that owns the
// control's window; socket calls block it until the device answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_channel.h"
#include "control/data_connection.h"
#include "control/status_cache.h"
#include "platform/olecontrol.h"

namespace tarn::control {

class CControlCtrl : public platform::COleControl {
  public:
    CControlCtrl();
    ~CControlCtrl() override;

    // Session.
    bool SetUserName(const std::string& user_name);
    bool SetPassWord(const std::string& password);
    bool SetServerIP(const std::string& server_ip);
    std::int16_t GetLoginLevel() { return m_nLoginLevel; }
    bool Close();

    // Commands.
    bool RemoteReset();
    bool PTZControl(std::int16_t action_id, std::int16_t camera_id, std::int16_t param);
    bool SetDOState(std::int16_t alarm_out_id, std::int16_t state);
    bool SetTime(std::int32_t year, std::int32_t month, std::int32_t date, std::int32_t hour,
                 std::int32_t minute, std::int32_t second);
    bool SetCaption(std::int16_t camera_id, const std::string& caption);
    std::string GetCaption(std::int16_t camera_id);
    std::string GetTime();

    // Status queries: the cache, never the device.
    std::int32_t GetDO() { return m_status.m_nDO; }
    std::int32_t GetDOState() { return m_status.m_nDOState; }
    std::int32_t GetPTZCamera() { return m_status.m_nPTZCamera; }
    std::int32_t GetPTZCapacity() { return m_status.m_nPTZCapacity; }
    std::int32_t GetDIState() { return m_status.m_nDIState; }
    std::int32_t GetMotionState() { return m_status.m_nMotionState; }
    std::int32_t GetVideoLossState() { return m_status.m_nVLossState; }
    std::int32_t GetHDDUsagePercentage() { return m_status.m_nHDDPercent; }
    std::int16_t GetHddState() { return m_status.m_nHddState; }

    void AboutBox();

    // The automation face (control_automation.cpp).
    const platform::DispatchTable& GetDispatchTable() const override;
    const std::vector<platform::MemberInfo>& GetEventInfo() const override;
    platform::DialogInfo GetAboutBox() const override;
    std::vector<platform::PropertyPageInfo> GetPropertyPages() const override;
    void DoPropExchange(platform::CPropExchange* px) override;
    // _DControl has methods only: no stock BackColor.
    bool UsesStockBackColor() const override { return false; }
    // Paints "C" at the top-left corner, nothing else.
    void OnDraw(platform::CDC* dc, const platform::CRect& bounds,
                const platform::CRect& invalid) override;

  protected:
    // The polling tick: polls while logged in, then fires the events.
    void OnTimer(std::uintptr_t id) override;

  private:
    void SendCommand(std::string_view text);
    void OnReply(const std::string& line);
    void OnAckStart(const std::string& line);
    void OnAckUserLogin(const std::string& line);
    bool OpenDataConnection(const std::string& address, std::uint16_t port);
    void CloseChannel();
    void SendStatusPolls();
    void FireStatusEvents();
    void FireMotionStatusChange(std::int32_t status);
    void FireDIStatusChange(std::int32_t status);
    void FireVLossStatusChange(std::int32_t status);
    void FireHDDFull();

    std::string m_strServerIP;
    std::string m_strUserName;
    std::string m_strPassWord;
    bool m_bConnecting = false;
    bool m_bStarted = false;
    std::int16_t m_nLoginLevel = 3;
    CCommandChannel m_channel;
    CDataConnection m_data;
    StatusCache m_status;
};

// The dispatch table of _DControl, bound to CControlCtrl's methods.
const platform::DispatchTable& ControlDispatchTable();

}  // namespace tarn::control
