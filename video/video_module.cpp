// The module's exports: the video control's class factory, its property
// page and self-registration.
#include "video/video_ctrl.h"
#include "video/video_type_info.h"

#include "platform/module.h"

namespace video {
namespace {

namespace pf = tarn::platform;

// Ties a type library, two object factories and a property page description into one module
// object, handed to the export macro below. The first factory makes a new CVideoCtrl per call and
// names the page's class ID, which must match the second factory's. That second creator returns a
// null pointer, since the page is no control.
const pf::COleControlModule& VideoModule() {
    // Built on the first call and reused afterwards, so the returned reference stays valid between
    // calls.
    static const pf::COleControlModule module(
        VideoTypeLibrary(),
        {
            pf::COleObjectFactory({VideoClsid(),
                                   kVideoProgId,
                                   kVideoTypeName,
                                   true,
                                   kVideoMiscStatus,
                                   1,
                                   "Apartment",
                                   {VideoPropPageClsid()}},
                                  [] { return std::make_unique<CVideoCtrl>(); }),
            pf::COleObjectFactory({VideoPropPageClsid(),
                                   kVideoPropPageProgId,
                                   kVideoPropPageTypeName,
                                   false,
                                   0,
                                   0,
                                   "Apartment",
                                   {}},
                                  [] { return std::unique_ptr<pf::COleControl>(); }),
        },
        {VideoPropertyPage()});
    return module;
}

}  // namespace
}  // namespace video

TARN_CONTROL_MODULE(video::VideoModule())
