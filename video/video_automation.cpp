// The automation face of the video control: _DVideo, persistence, the About
// box and the property page.
#include "video/video_ctrl.h"
#include "video/video_type_info.h"

namespace video {

namespace pf = tarn::platform;

namespace {

// The parse result is dereferenced without a check, so text has to be a well-formed GUID; only the
// literals below are passed.
pf::GUID MakeGuid(const char* text) {
    return *pf::GUID::parse(text);
}

}  // namespace

// Built on the first call instead of at program start, so another static, such as the one in
// VideoTypeLibrary, can use it whatever the order of initialisation. The identifiers below work
// the same way.
const pf::GUID& VideoLibId() {
    static const pf::GUID id = MakeGuid("{2C40AD5C-0064-4792-986A-B38AB30D8C9F}");
    return id;
}
const pf::GUID& VideoDispatchIid() {
    static const pf::GUID id = MakeGuid("{A22AB028-CC5F-4930-857C-650D0B0E2960}");
    return id;
}
const pf::GUID& VideoEventsIid() {
    static const pf::GUID id = MakeGuid("{0A6AD111-9D33-41EF-9651-2145B88BE653}");
    return id;
}
const pf::GUID& VideoClsid() {
    static const pf::GUID id = MakeGuid("{FEBFB799-4273-482A-A39C-57009F7C97A9}");
    return id;
}
const pf::GUID& VideoPropPageClsid() {
    static const pf::GUID id = MakeGuid("{A9AFF2A3-3658-4CCF-AD10-3CAEF2F85BAB}");
    return id;
}

// One table serves all instances, since it holds member pointers and no object. The numbers are
// the dispatch ids that clients may have bound to, so an existing entry has to keep its number and
// a new one needs a free number. GetAckstr is given no setter.
const pf::DispatchTable& CVideoCtrl::GetDispatchTable() const {
    using T = pf::DispatchTable;
    static const T table(std::vector<pf::DispatchEntry>{
        T::property(1, "GetAckstr", &CVideoCtrl::GetAckstr, nullptr,
                    "The last line received from the device"),
        T::method(2, "SetServerIP", &CVideoCtrl::SetServerIP, {"ServerIP"},
                  "Connect to the device and log in"),
        T::method(3, "Setcamera", &CVideoCtrl::Setcamera, {"CameraID"},
                  "Choose the camera of LiveStart and LiveStop"),
        T::method(4, "StartSaveImage", &CVideoCtrl::StartSaveImage, {"FileName"},
                  "Record live frames to FileName.mov or FileName.mpg"),
        T::method(5, "StopSaveImage", &CVideoCtrl::StopSaveImage, {}, "End the recording"),
        T::method(6, "SaveSinglePicture", &CVideoCtrl::SaveSinglePicture, {"FileName"},
                  "Save the next picture as a bitmap file"),
        T::method(7, "LiveStart", &CVideoCtrl::LiveStart, {}, "Switch the camera's stream on"),
        T::method(8, "LiveStop", &CVideoCtrl::LiveStop, {}, "Switch the camera's stream off"),
        T::method(9, "PlayStart", &CVideoCtrl::PlayStart, {"FileName"},
                  "Play a .mpg or .mov recording"),
        T::method(10, "PlayStop", &CVideoCtrl::PlayStop, {}, "End the playback"),
        T::method(11, "SetUserName", &CVideoCtrl::SetUserName, {"UserName"}, "Set the user name"),
        T::method(12, "SetPassWord", &CVideoCtrl::SetPassWord, {"PassWord"}, "Set the password"),
        T::method(13, "Close", &CVideoCtrl::Close, {}, "End the session"),
        T::method(pf::DISPID_ABOUTBOX, "AboutBox", &CVideoCtrl::AboutBox, {}, "Show the About box"),
    });
    return table;
}

const pf::TypeLibraryInfo& VideoTypeLibrary() {
    static const pf::TypeLibraryInfo lib = [] {
        pf::TypeLibraryInfo t;
        t.name = "VIDEOLib";
        t.libid = VideoLibId();
        t.major = 1;
        t.minor = 0;
        t.help = "Video ActiveX Control module";
        t.help_file = "Video.hlp";
        pf::InterfaceInfo dispatch;
        dispatch.name = "_DVideo";
        dispatch.iid = VideoDispatchIid();
        dispatch.help = "Dispatch interface for Video Control";
        dispatch.flags = pf::IF_HIDDEN | pf::IF_DISPATCHABLE;
        // A temporary control supplies the member list, so the list is not kept a second time
        // here. Neither the constructor nor the destructor of CVideoCtrl may call
        // VideoTypeLibrary: that would enter the initialisation of lib again while it is still
        // running.
        CVideoCtrl probe;
        dispatch.members = probe.GetMembers();
        pf::InterfaceInfo events;
        events.name = "_DVideoEvents";
        events.iid = VideoEventsIid();
        events.help = "Event interface for Video Control";
        events.flags = pf::IF_SOURCE;
        t.interfaces = {dispatch, events};
        // The last two texts refer to the interfaces above and have to match their name fields.
        t.classes = {{"Video", VideoClsid(), "Video Control", "_DVideo", "_DVideoEvents"}};
        return t;
    }();
    return lib;
}

pf::DialogInfo VideoAboutBox() {
    pf::DialogInfo d;
    d.id = 1;
    d.title = "About Video Control";
    d.lines = {"Video Control, Version 1.0"};
    d.buttons = {"OK"};
    d.has_icon = true;
    return d;
}

pf::PropertyPageInfo VideoPropertyPage() {
    pf::PropertyPageInfo p;
    p.clsid = VideoPropPageClsid();
    p.progid = kVideoPropPageProgId;
    p.name = kVideoPropPageTypeName;
    p.caption = kVideoPropPageCaption;
    p.dialog.id = 200;
    p.dialog.title = kVideoPropPageCaption;
    p.dialog.lines = {"The Video Control has no properties to set on this page."};
    return p;
}

pf::DialogInfo CVideoCtrl::GetAboutBox() const {
    return VideoAboutBox();
}

std::vector<pf::PropertyPageInfo> CVideoCtrl::GetPropertyPages() const {
    return {VideoPropertyPage()};
}

void CVideoCtrl::AboutBox() {
    ShowAboutBox();
}

// Version 1.0 goes first, then the stock properties. Server address, user name, password and
// camera are not exchanged here, so they have to be set again on a new control.
void CVideoCtrl::DoPropExchange(pf::CPropExchange* px) {
    ExchangeVersion(px, pf::MakeVersion(1, 0), true);
    ExchangeStockProps(px);
}

// Covers the stock properties only; a running session, its login data and the decoded picture are
// left as they are.
void CVideoCtrl::OnResetState() {
    ResetStockProps();
}

CVideoCtrl::CVideoCtrl() {
    // The same name that VideoTypeLibrary gives the class.
    SetClassName("Video");
}

CVideoCtrl::~CVideoCtrl() {
    // Nothing of a session outlives the control: the receiver is ended and
    // joined, the sockets closed, a recording finished with its movie atom.
    KillTimer(kFrameTimerId);
    StopSaveImage();
    PlayStop();
    if (m_pChannel) {
        m_pChannel->DiscardArchives();
        m_pChannel->CloseSocket();
        m_pChannel.reset();
    }
    // The receiver's thread shares the frame store, so it must be gone before the members, m_pData
    // among them, are destroyed.
    EndReceiver();
    // m_pMpegStream is a plain pointer, which nothing would free when the members go.
    ReleaseMpegStream();
}

}  // namespace video
