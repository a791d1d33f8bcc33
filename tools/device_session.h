// Runs one headless task against a device: resolves the password, creates
// the control in a fresh container, logs in, runs the task, and closes the
// session whatever the task does.
#pragma once

#include "device_control.h"
#include "device_target.h"
#include "video_control.h"

#include <functional>

namespace tarn::front {

void with_device_control(DeviceTarget& target,
                         const std::function<void(Container&, DeviceControl&)>& task);
void with_video_control(DeviceTarget& target,
                        const std::function<void(Container&, VideoControl&)>& task,
                        const ContainerOptions& options = {});

}  // namespace tarn::front
