// The video control's identity: its type library, interfaces, class and
// property page, with identifiers fixed for every build.
#pragma once

#include "platform/automation.h"
#include "platform/olecontrol.h"

#include <cstdint>

namespace video {

inline constexpr const char* kVideoProgId = "VIDEO.VideoCtrl.1";
inline constexpr const char* kVideoPropPageProgId = "VIDEO.VideoPropPage.1";
inline constexpr const char* kVideoTypeName = "Video Control";                // string 1
inline constexpr const char* kVideoPropPageTypeName = "Video Property Page";  // string 2
inline constexpr const char* kVideoPropPageCaption = "General";               // string 200
// Activate when visible, set client site first, inside-out, cannot link
// inside, recompose on resize.
inline constexpr std::uint32_t kVideoMiscStatus = 0x00020191;

const tarn::platform::GUID& VideoLibId();
const tarn::platform::GUID& VideoDispatchIid();
const tarn::platform::GUID& VideoEventsIid();
const tarn::platform::GUID& VideoClsid();
const tarn::platform::GUID& VideoPropPageClsid();

// VIDEOLib 1.0 with _DVideo, _DVideoEvents and the class Video.
const tarn::platform::TypeLibraryInfo& VideoTypeLibrary();

tarn::platform::DialogInfo VideoAboutBox();
tarn::platform::PropertyPageInfo VideoPropertyPage();

}  // namespace video
