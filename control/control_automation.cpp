// CControlCtrl's face to its container: dispatch ids, events, About box,
// property page, persistence and painting.
#include "control/control_ctrl.h"
#include "control/control_typelib.h"

namespace tarn::control {

using platform::DispatchTable;

// Maps the numbers and names a container calls by to the control's methods. Containers may have
// stored the ids, so an existing id must keep its method and new methods need unused ids. The
// names in braces follow the order of the C++ parameters.
const DispatchTable& ControlDispatchTable() {
    using C = CControlCtrl;
    // Built on the first call and then shared by all instances, which works because it holds
    // member pointers and not a particular control.
    static const DispatchTable table({
        DispatchTable::method(1, "SetServerIP", &C::SetServerIP, {"ServerIP"}),
        DispatchTable::method(2, "RemoteReset", &C::RemoteReset),
        DispatchTable::method(3, "PTZControl", &C::PTZControl, {"action_id", "camera_id", "param"}),
        DispatchTable::method(4, "GetDO", &C::GetDO),
        DispatchTable::method(5, "GetDOState", &C::GetDOState),
        DispatchTable::method(6, "GetPTZCamera", &C::GetPTZCamera),
        DispatchTable::method(7, "GetPTZCapacity", &C::GetPTZCapacity),
        DispatchTable::method(8, "SetDOState", &C::SetDOState, {"AlarmOut_id", "State"}),
        DispatchTable::method(9, "SetUserName", &C::SetUserName, {"UserName"}),
        DispatchTable::method(10, "SetPassWord", &C::SetPassWord, {"PassWord"}),
        DispatchTable::method(11, "GetDIState", &C::GetDIState),
        DispatchTable::method(12, "GetMotionState", &C::GetMotionState),
        DispatchTable::method(13, "GetVideoLossState", &C::GetVideoLossState),
        DispatchTable::method(14, "GetLoginLevel", &C::GetLoginLevel),
        DispatchTable::method(15, "GetHDDUsagePercentage", &C::GetHDDUsagePercentage),
        DispatchTable::method(16, "GetHddState", &C::GetHddState),
        DispatchTable::method(17, "SetTime", &C::SetTime,
                              {"Year", "Month", "Date", "Hour", "Minute", "Second"}),
        DispatchTable::method(18, "GetCaption", &C::GetCaption, {"CameraID"}),
        DispatchTable::method(19, "SetCaption", &C::SetCaption, {"CameraID", "Caption"}),
        DispatchTable::method(20, "GetTime", &C::GetTime),
        DispatchTable::method(21, "Close", &C::Close),
        DispatchTable::method(platform::DISPID_ABOUTBOX, "AboutBox", &C::AboutBox),
    });
    return table;
}

const DispatchTable& CControlCtrl::GetDispatchTable() const {
    return ControlDispatchTable();
}

const std::vector<platform::MemberInfo>& CControlCtrl::GetEventInfo() const {
    return ControlEvents();
}

// Called from the timer's FireStatusEvents, so a container can receive it again on each tick while
// the motion state stays non-zero. The value travels as a 32-bit integer variant.
void CControlCtrl::FireMotionStatusChange(std::int32_t status) {
    FireEvent(kEventMotionStatusChange, {platform::Variant::I4(status)});
}
void CControlCtrl::FireDIStatusChange(std::int32_t status) {
    FireEvent(kEventDIStatusChange, {platform::Variant::I4(status)});
}
void CControlCtrl::FireVLossStatusChange(std::int32_t status) {
    FireEvent(kEventVLossStatusChange, {platform::Variant::I4(status)});
}
// Carries no value: it is fired when the stored disk state equals exactly 1, and it too repeats on
// each tick while that lasts.
void CControlCtrl::FireHDDFull() {
    FireEvent(kEventHDDFull);
}

void CControlCtrl::AboutBox() {
    ShowAboutBox();
}

// Only describes the dialog as data; displaying it is left to the base class.
platform::DialogInfo CControlCtrl::GetAboutBox() const {
    platform::DialogInfo about;
    about.id = 1;
    about.title = "About Control";
    about.lines = {"Control ActiveX Control, Version 1.0"};
    about.buttons = {"OK"};
    about.has_icon = true;
    return about;
}

std::vector<platform::PropertyPageInfo> CControlCtrl::GetPropertyPages() const {
    return {ControlPropertyPage()};
}

// User name, password and server address are not saved, so a container has to set them again after
// loading the control. Saving a further property would call for a new version number, so that
// older stored data can be told apart.
void CControlCtrl::DoPropExchange(platform::CPropExchange* px) {
    // The version only: the control uses no stock property.
    ExchangeVersion(px, platform::MakeVersion(1, 0));
}

// Paints a fixed letter at the origin whatever the bounds are. No status value is shown, so
// replies and timer ticks need no repaint.
void CControlCtrl::OnDraw(platform::CDC* dc, const platform::CRect&, const platform::CRect&) {
    dc->TextOut(0, 0, "C");
}

}  // namespace tarn::control
