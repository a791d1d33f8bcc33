/*
 * Brackets a task between login and close for either kind of control. The password is resolved
 * first, so a missing one fails before any container exists. An exception from the task still
 * closes the session and then passes on to the caller.
 */
#include "device_session.h"

namespace tarn::front {

void with_device_control(DeviceTarget& target,
                         const std::function<void(Container&, DeviceControl&)>& task) {
    resolve_password(target.credentials);
    auto container = make_container();
    DeviceControl device = DeviceControl::create(*container);
    // Outside the try block, because this connect closes the control itself when the login is not
    // accepted.
    device.connect(target.host, target.credentials);
    try {
        task(*container, device);
    } catch (...) {
        device.close();
        throw;
    }
    device.close();
}

void with_video_control(DeviceTarget& target,
                        const std::function<void(Container&, VideoControl&)>& task,
                        const ContainerOptions& options) {
    resolve_password(target.credentials);
    auto container = make_container(options);
    VideoControl video = VideoControl::create(*container);
    try {
        // Inside the try block, so a failed login also closes the control.
        video.connect(target.host, target.credentials);
        task(*container, video);
    } catch (...) {
        video.close();
        throw;
    }
    video.close();
}

}  // namespace tarn::front
