/*
 * Turns typed C++ calls into automation calls by member name on one owned ControlHandle, and
 * converts the results back with as_int, as_bool and as_text. connect hands over the user name and
 * password before the address, because setting the address performs the login. Events travel the
 * other way: name and arguments are packed into a DeviceEvent for the caller's sink. The describe
 * functions only format such data and never touch the control.
 */
#include "device_control.h"

#include <cstdio>
#include <stdexcept>

namespace tarn::front {

namespace {

// Lists the set bits counted from 1, so bit 0 is number 1: mask 0x5 with "camera" gives "camera 1,
// 3 (0x5)". An empty mask gives "camera (0x0)".
std::string bit_list(std::int32_t mask, const char* what) {
    std::string out;
    for (int bit = 0; bit < 32; ++bit) {
        // The unsigned cast lets bit 31 of a negative mask be tested like the others.
        if (!(static_cast<std::uint32_t>(mask) & (1u << bit)))
            continue;
        // The first separator is the space after the label, so the return line adds none.
        out += out.empty() ? " " : ", ";
        out += std::to_string(bit + 1);
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, " (0x%X)", static_cast<unsigned>(mask));
    return std::string(what) + out + hex;
}

}  // namespace

std::string describe_event(const DeviceEvent& e) {
    if (e.name == "MotionStatusChange")
        return "motion on " + bit_list(e.status, "camera");
    if (e.name == "DIStatusChange")
        return "digital input on " + bit_list(e.status, "input");
    if (e.name == "VLossStatusChange")
        return "video loss on " + bit_list(e.status, "camera");
    if (e.name == "HDDFull")
        return "disk full";
    // Other event names pass through unchanged, followed by the status number if the event carried
    // one.
    return e.name + (e.has_status ? " " + std::to_string(e.status) : "");
}

// The bit masks are cast to unsigned for %X, so a mask with the top bit set prints as eight hex
// digits and not as a negative number.
std::string describe_status(const DeviceStatus& s) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "login level %d, motion 0x%X, inputs 0x%X, video loss 0x%X, alarm outputs %d "
                  "(state 0x%X), PTZ capacity %d camera %d, disk %d%% (state %d)",
                  s.login_level, static_cast<unsigned>(s.motion), static_cast<unsigned>(s.inputs),
                  static_cast<unsigned>(s.video_loss), s.alarm_outputs,
                  static_cast<unsigned>(s.alarm_state), s.ptz_capacity, s.ptz_camera,
                  s.disk_percent, s.disk_state);
    return line;
}

// Only the handle is kept; the container reference is not stored.
DeviceControl::DeviceControl(Container&, std::unique_ptr<ControlHandle> control)
    : control_(std::move(control)) {}

DeviceControl DeviceControl::create(Container& container) {
    return DeviceControl(container, container.create(kControlProgId));
}

void DeviceControl::connect(const std::string& host, const Credentials& creds) {
    control_->call("SetUserName", {creds.user});
    control_->call("SetPassWord", {creds.password});
    // A false result becomes an exception here; automation errors already arrive as exceptions
    // from call().
    if (!as_bool(control_->call("SetServerIP", {host}))) {
        throw std::runtime_error("cannot reach the device at " + host + " port 1600");
    }
    // SetServerIP returns after the login reply; the level tells the outcome.
    std::int32_t level = as_int(control_->call("GetLoginLevel"));
    // Levels up to 2 count as logged in. The control is closed before the throw because
    // with_device_control calls close() only once connect() has succeeded.
    if (level > 2) {
        control_->call("Close");
        throw std::runtime_error("login not accepted for user " + creds.user);
    }
}

void DeviceControl::close() {
    control_->call("Close");
}

// Each field is a separate call, so the result is a series of readings and not one atomic
// snapshot. A value that as_int cannot convert reads as 0.
DeviceStatus DeviceControl::status() {
    DeviceStatus s;
    s.login_level = as_int(control_->call("GetLoginLevel"));
    s.ptz_capacity = as_int(control_->call("GetPTZCapacity"));
    s.ptz_camera = as_int(control_->call("GetPTZCamera"));
    s.alarm_outputs = as_int(control_->call("GetDO"));
    s.alarm_state = as_int(control_->call("GetDOState"));
    s.inputs = as_int(control_->call("GetDIState"));
    s.motion = as_int(control_->call("GetMotionState"));
    s.video_loss = as_int(control_->call("GetVideoLossState"));
    s.disk_percent = as_int(control_->call("GetHDDUsagePercentage"));
    s.disk_state = as_int(control_->call("GetHddState"));
    return s;
}

// Only the first argument is kept. An event without arguments reaches the sink with has_status
// false and status 0.
void DeviceControl::on_event(std::function<void(const DeviceEvent&)> sink) {
    control_->on_event(
        [sink = std::move(sink)](const std::string& name, const std::vector<Value>& args) {
            DeviceEvent e;
            e.name = name;
            if (!args.empty()) {
                e.status = as_int(args[0]);
                e.has_status = true;
            }
            sink(e);
        });
}

void DeviceControl::ptz(int action, int camera, int param) {
    control_->call("PTZControl",
                   {static_cast<std::int32_t>(action), static_cast<std::int32_t>(camera),
                    static_cast<std::int32_t>(param)});
}

void DeviceControl::set_alarm(int output, bool on) {
    // The state is sent as the integer 1 or 0; passing the bool itself would make it a boolean
    // variant.
    control_->call("SetDOState", {static_cast<std::int32_t>(output), std::int32_t{on ? 1 : 0}});
}

void DeviceControl::set_time(int year, int month, int day, int hour, int minute, int second) {
    control_->call("SetTime", {year, month, day, hour, minute, second});
}

std::string DeviceControl::time() {
    return as_text(control_->call("GetTime"));
}

// An empty result also counts as false, since as_bool gives false for it.
bool DeviceControl::set_caption(int camera, const std::string& text) {
    return as_bool(control_->call("SetCaption", {static_cast<std::int32_t>(camera), text}));
}

std::string DeviceControl::caption(int camera) {
    return as_text(control_->call("GetCaption", {static_cast<std::int32_t>(camera)}));
}

void DeviceControl::reset() {
    control_->call("RemoteReset");
}

}  // namespace tarn::front
