// The device control (camera movement, alarm outputs, clock, captions, reset,
// status and events) as the subcommands use it, over automation calls.
#pragma once

#include "credentials.h"
#include "kit_controls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarn::front {

struct DeviceStatus {
    std::int32_t login_level = 3;
    std::int32_t ptz_capacity = 0, ptz_camera = 0;
    std::int32_t alarm_outputs = 0, alarm_state = 0;
    std::int32_t inputs = 0, motion = 0, video_loss = 0;
    std::int32_t disk_percent = 0;
    std::int32_t disk_state = 0;
};

struct DeviceEvent {
    std::string name;  // MotionStatusChange, DIStatusChange, VLossStatusChange, HDDFull
    std::int32_t status = 0;
    bool has_status = false;
};

// "motion on cameras 1, 3 (0x5)", "disk full" ...
std::string describe_event(const DeviceEvent& e);
std::string describe_status(const DeviceStatus& s);

class DeviceControl {
  public:
    DeviceControl(Container& container, std::unique_ptr<ControlHandle> control);
    // Creates the control in the container.
    static DeviceControl create(Container& container);

    // Logs in; throws std::runtime_error("cannot reach ...", "login refused ...").
    void connect(const std::string& host, const Credentials& creds);
    void close();

    DeviceStatus status();
    void on_event(std::function<void(const DeviceEvent&)> sink);

    void ptz(int action, int camera, int param);
    void set_alarm(int output, bool on);
    void set_time(int year, int month, int day, int hour, int minute, int second);
    std::string time();
    // False when the control refused the text (for example a line break in it).
    bool set_caption(int camera, const std::string& text);
    std::string caption(int camera);
    void reset();

    ControlHandle& handle() { return *control_; }

  private:
    std::unique_ptr<ControlHandle> control_;
};

}  // namespace tarn::front
