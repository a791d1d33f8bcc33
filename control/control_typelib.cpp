/*
 * Describes the control to automation clients: its identifiers, events, type library and property
 * page. The functions that return references build their object on first use in a static local and
 * hand out that same object from then on, so callers may keep the reference. The type library
 * draws on the rest: methods come from the control's dispatch table, events from ControlEvents()
 * and identifiers from the functions here. The property page is returned by value, built afresh on
 * each call.
 */
#include "control/control_typelib.h"

#include "control/control_ctrl.h"

namespace tarn::control {
namespace {

using platform::GUID;

// The parse result is dereferenced unchecked, so text must be a well-formed GUID; the callers pass
// only the literals below.
GUID Parse(const char* text) {
    return *GUID::parse(text);
}

}  // namespace

const GUID& ControlLibId() {
    static const GUID id = Parse("{B2B21413-DCB7-425F-81A7-E6CA62CF9FC0}");
    return id;
}
const GUID& ControlDispatchIid() {
    static const GUID id = Parse("{11F62FDF-0FF5-4DD8-941A-8FD91C68B52A}");
    return id;
}
const GUID& ControlEventsIid() {
    static const GUID id = Parse("{2D740025-9DBD-4051-A40B-872D0E75594E}");
    return id;
}
const GUID& ControlClsid() {
    static const GUID id = Parse("{E75A83FD-5380-4117-9AD7-CF7ADF6E7F7D}");
    return id;
}
const GUID& ControlPropPageClsid() {
    static const GUID id = Parse("{7F9DC1A9-0517-434B-BBE9-A298F7DA7B29}");
    return id;
}

const std::vector<platform::MemberInfo>& ControlEvents() {
    static const std::vector<platform::MemberInfo> events = {
        platform::event(kEventMotionStatusChange, "MotionStatusChange",
                        {{"Status", platform::VT_I4}}),
        platform::event(kEventDIStatusChange, "DIStatusChange", {{"Status", platform::VT_I4}}),
        platform::event(kEventVLossStatusChange, "VLossStatusChange",
                        {{"Status", platform::VT_I4}}),
        platform::event(kEventHDDFull, "HDDFull"),
    };
    return events;
}

const platform::TypeLibraryInfo& ControlTypeLibrary() {
    static const platform::TypeLibraryInfo library = [] {
        platform::TypeLibraryInfo lib;
        lib.name = "CONTROLLib";
        lib.libid = ControlLibId();
        lib.major = 1;
        lib.minor = 0;
        lib.help = "Control ActiveX Control module";
        lib.help_file = "Control.hlp";
        platform::InterfaceInfo dispatch;
        dispatch.name = "_DControl";
        dispatch.iid = ControlDispatchIid();
        dispatch.help = "Dispatch interface for Control Control";
        dispatch.flags = platform::IF_HIDDEN | platform::IF_DISPATCHABLE;
        // Taking the members from the dispatch table keeps the published methods and the ones the
        // control dispatches from drifting apart.
        dispatch.members = ControlDispatchTable().members();
        platform::InterfaceInfo events;
        events.name = "_DControlEvents";
        events.iid = ControlEventsIid();
        events.help = "Event interface for Control Control";
        events.flags = platform::IF_SOURCE;
        events.members = ControlEvents();
        lib.interfaces = {dispatch, events};
        // The last two strings tie the class to its dispatch and event interfaces, so they must
        // match the names set above.
        lib.classes = {
            {"Control", ControlClsid(), "Control Control", "_DControl", "_DControlEvents"}};
        return lib;
    }();
    return library;
}

platform::PropertyPageInfo ControlPropertyPage() {
    platform::PropertyPageInfo page;
    page.clsid = ControlPropPageClsid();
    page.progid = kPropPageProgId;
    page.name = kPropPageName;
    page.caption = "General";
    page.dialog.id = 200;
    page.dialog.title = "General";
    page.dialog.lines = {"Control Control has no properties to set here."};
    return page;
}

}  // namespace tarn::control
