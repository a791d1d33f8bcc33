// The type library of the device control, CONTROLLib 1.0: the dispatch
// interface _DControl, the event interface _DControlEvents and the class
// Control, with identifiers that never change once published.
#pragma once

#include "platform/automation.h"
#include "platform/olecontrol.h"

namespace tarn::control {

inline constexpr const char* kControlProgId = "CONTROL.ControlCtrl.1";
inline constexpr const char* kPropPageProgId = "CONTROL.ControlPropPage.1";
inline constexpr const char* kControlUserTypeName = "Control Control";
inline constexpr const char* kPropPageName = "Control Property Page";
// Activate when visible, set client site first, inside-out, can't link
// inside, recompose on resize.
inline constexpr unsigned long kControlMiscStatus = 0x20191;

const platform::GUID& ControlLibId();
const platform::GUID& ControlDispatchIid();
const platform::GUID& ControlEventsIid();
const platform::GUID& ControlClsid();
const platform::GUID& ControlPropPageClsid();

// Event dispatch ids of _DControlEvents.
enum ControlEventId : platform::DISPID {
    kEventMotionStatusChange = 1,
    kEventDIStatusChange = 2,
    kEventVLossStatusChange = 3,
    kEventHDDFull = 4,
};

// The members of _DControlEvents.
const std::vector<platform::MemberInfo>& ControlEvents();

// The whole library, built from the control's dispatch table.
const platform::TypeLibraryInfo& ControlTypeLibrary();

// The property page: "General", one static text, no property bound.
platform::PropertyPageInfo ControlPropertyPage();

}  // namespace tarn::control
