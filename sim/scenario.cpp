/*
 * Builds the stock camera list and a demo status script. The script is a list of small functions
 * that edit a DeviceStatus in place, run by the simulator's scenario thread. Apart from the first
 * step and the disk steps, each one sets or clears a single bit and keeps the rest.
 */
#include "sim/sim_config.h"

namespace tarn::sim {

std::vector<CameraConfig> default_cameras() {
    return {
        CameraConfig{1, PictureKind::jpeg, 352, 288},
        CameraConfig{2, PictureKind::mpeg1, 352, 288},
        CameraConfig{3, PictureKind::jpeg, 176, 144},
        CameraConfig{4, PictureKind::mpeg1, 176, 144},
    };
}

Scenario demo_scenario() {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    Scenario s;
    s.loop = seconds(60);
    auto at = [&](std::chrono::milliseconds when, std::function<void(DeviceStatus&)> change) {
        s.steps.push_back(ScenarioStep{when, std::move(change)});
    };
    // Restores the starting values at the top of each cycle, so a repeat begins with an 80 % disk
    // and not the 100 % the last one ended on.
    at(milliseconds(0), [](DeviceStatus& d) {
        d.motion = 0;
        d.digital_inputs = 0;
        d.video_loss = 0;
        d.hdd_percent = 80;
        d.hdd_state = 0;
    });
    at(seconds(3), [](DeviceStatus& d) { d.motion |= 1; });  // motion on camera 1
    at(seconds(8), [](DeviceStatus& d) { d.motion &= ~1; });
    at(seconds(12), [](DeviceStatus& d) { d.digital_inputs |= 1; });  // input 1
    at(seconds(15), [](DeviceStatus& d) { d.digital_inputs &= ~1; });
    at(seconds(20), [](DeviceStatus& d) { d.video_loss |= 8; });  // camera 4 loses its signal
    at(seconds(26), [](DeviceStatus& d) { d.video_loss &= ~8; });
    at(seconds(30), [](DeviceStatus& d) { d.motion |= 2; });  // motion on camera 2
    at(seconds(34), [](DeviceStatus& d) { d.motion &= ~2; });
    at(seconds(36), [](DeviceStatus& d) { d.digital_inputs |= 2; });
    at(seconds(40), [](DeviceStatus& d) { d.digital_inputs &= ~2; });
    for (int k = 1; k <= 20; ++k) {  // the disk fills from 80 % to full
        // For k = 20 this is the step at 58 s with 100 % and state 1, just inside the 60-second
        // loop.
        at(seconds(18 + 2 * k), [k](DeviceStatus& d) {
            d.hdd_percent = 80 + k;
            d.hdd_state = d.hdd_percent >= 100 ? 1 : 0;
        });
    }
    return s;
}

}  // namespace tarn::sim
