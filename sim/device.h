// What the simulated device keeps between commands: status, captions, clock,
// alarm outputs, the PTZ commands received, and its accounts. Shared by all
// sessions; every member is guarded by one mutex.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace tarn::sim {

inline constexpr int kMaxCameras = 16;
inline constexpr std::size_t kCaptionLength = 11;

class Device {
  public:
    explicit Device(const SimulatorConfig& config);

    // Level of the account, or 3 when the user or password does not match.
    int login(const std::string& user, const std::string& password) const;

    void update_status(const std::function<void(DeviceStatus&)>& change);
    DeviceStatus status() const;

    std::string caption(int camera) const;
    void set_caption(int camera, std::string caption);  // cut to 11 characters

    DeviceTime now() const;
    // False when the values do not form a date and time the device can show.
    bool set_time(const DeviceTime& wall);

    int alarm_output_state() const;
    bool set_alarm_output(int output, bool on);  // false: no such output

    void record_ptz(PtzCommand command);
    std::vector<PtzCommand> ptz_commands() const;

    void remote_reset();
    int reset_count() const;

    bool has_camera(int camera) const;
    const std::vector<CameraConfig>& cameras() const { return cameras_; }

  private:
    mutable std::mutex mutex_;
    std::vector<Account> accounts_;
    std::vector<CameraConfig> cameras_;
    DeviceStatus status_;
    std::vector<std::string> captions_;
    long long clock_offset_s_ = 0;  // device wall clock minus local wall clock
    int alarm_state_ = 0;
    std::vector<PtzCommand> ptz_;
    int resets_ = 0;
};

// Formats the device time as the GETTIME reply carries it: YYYY-MM-DD HH:MM:SS.
std::string format_device_time(const DeviceTime& t);

}  // namespace tarn::sim
