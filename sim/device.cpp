/*
 * Keeps the state of the simulated device and answers questions about it. One mutex guards what
 * changes after construction, and the getters hand out copies, so callers hold no reference into
 * the state. The clock is not stored as a time: set_time keeps its distance from the host's local
 * time and now() adds that back, so the device clock runs on by itself.
 */
#include "sim/device.h"

#include <cstdio>
#include <ctime>

namespace tarn::sim {

namespace {

// Constant-time comparison, so that the time a refused login takes does not
// tell how much of the password was right.
bool same_secret(const std::string& a, const std::string& b) {
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // The length difference is recorded here because missing bytes count as 0 below; without it a
    // secret and the same secret with a zero byte appended would be equal.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        unsigned cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        // Differences are collected and the loop runs to its end; leaving at the first one would
        // bring back the timing difference.
        diff |= ca ^ cb;
    }
    return diff == 0;
}

// Counts the local wall clock as if it were UTC. In a zone two hours ahead the result is 7200 more
// than now, so later steps can work on wall time without any zone handling.
long long local_wall_seconds(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    return static_cast<long long>(::timegm(&local));
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table, so it must be 1 to 12; set_time tests that before it calls.
int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

Device::Device(const SimulatorConfig& config)
    : accounts_(config.accounts), cameras_(config.cameras), status_(config.status) {
    if (config.demo_account) {
        // Goes to the front because login takes the first match, so the demo account wins over a
        // configured one with the same user and password.
        accounts_.insert(accounts_.begin(),
                         Account{config.demo_user, config.demo_password, config.demo_level});
    }
    // One element more than there are cameras lets the camera number serve as the index; element 0
    // stays empty.
    captions_.resize(kMaxCameras + 1);
    for (int n = 1; n <= kMaxCameras; ++n) {
        char text[16];
        std::snprintf(text, sizeof text, "CAMERA %02d", n);
        captions_[static_cast<std::size_t>(n)] = text;
    }
}

int Device::login(const std::string& user, const std::string& password) const {
    std::lock_guard lock(mutex_);
    for (const Account& account : accounts_) {
        // The search goes on after a wrong password, so one user name may appear several times
        // with different passwords and levels.
        if (account.user == user && same_secret(account.password, password)) {
            return account.level;
        }
    }
    // No account matched. The command handler lets this level neither watch nor operate.
    return 3;
}

void Device::update_status(const std::function<void(DeviceStatus&)>& change) {
    std::lock_guard lock(mutex_);
    // Runs under the lock, so a change to several fields shows up in status() as one step.
    change(status_);
}

DeviceStatus Device::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string Device::caption(int camera) const {
    std::lock_guard lock(mutex_);
    if (camera < 1 || camera > kMaxCameras) {
        return {};
    }
    return captions_[static_cast<std::size_t>(camera)];
}

void Device::set_caption(int camera, std::string caption) {
    // Long captions are cut and not refused, and a camera number out of range is ignored without
    // telling the caller.
    if (caption.size() > kCaptionLength) {
        caption.resize(kCaptionLength);
    }
    std::lock_guard lock(mutex_);
    if (camera >= 1 && camera <= kMaxCameras) {
        captions_[static_cast<std::size_t>(camera)] = std::move(caption);
    }
}

DeviceTime Device::now() const {
    long long offset;
    {
        std::lock_guard lock(mutex_);
        offset = clock_offset_s_;
    }
    // The sum is already wall time, so gmtime_r is used to split it into fields without applying
    // the zone again.
    auto wall = static_cast<std::time_t>(local_wall_seconds(std::time(nullptr)) + offset);
    std::tm t{};
    ::gmtime_r(&wall, &t);
    return DeviceTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min,         t.tm_sec,     t.tm_wday};
}

bool Device::set_time(const DeviceTime& w) {
    // The frame header can carry years 1900 to 2099 only.
    if (w.year < 1900 || w.year > 2099 || w.month < 1 || w.month > 12 || w.day < 1 ||
        w.day > days_in_month(w.year, w.month) || w.hour < 0 || w.hour > 23 || w.minute < 0 ||
        w.minute > 59 || w.second < 0 || w.second > 59) {
        return false;
    }
    std::tm t{};
    t.tm_year = w.year - 1900;
    t.tm_mon = w.month - 1;
    t.tm_mday = w.day;
    t.tm_hour = w.hour;
    t.tm_min = w.minute;
    t.tm_sec = w.second;
    // timegm counts in the same way as local_wall_seconds, so the difference is pure wall time:
    // setting 10:05:00 when the host shows 10:00:00 gives an offset of 300.
    long long wall = static_cast<long long>(::timegm(&t));
    std::lock_guard lock(mutex_);
    clock_offset_s_ = wall - local_wall_seconds(std::time(nullptr));
    return true;
}

int Device::alarm_output_state() const {
    std::lock_guard lock(mutex_);
    return alarm_state_;
}

bool Device::set_alarm_output(int output, bool on) {
    std::lock_guard lock(mutex_);
    // The limit of 31 keeps the mask within the positive range of an int, as output 31 uses bit
    // 30.
    if (output < 1 || output > status_.alarm_outputs || output > 31) {
        return false;
    }
    unsigned bit = 1u << (output - 1);
    unsigned state = static_cast<unsigned>(alarm_state_);
    // Output 3 has the mask 4: switching it on turns state 1 into 5, and switching it off turns 5
    // back into 1.
    alarm_state_ = static_cast<int>(on ? state | bit : state & ~bit);
    return true;
}

void Device::record_ptz(PtzCommand command) {
    std::lock_guard lock(mutex_);
    // PTZSTATUS reports this as the camera last commanded.
    status_.ptz_camera = command.camera;
    ptz_.push_back(std::move(command));
}

std::vector<PtzCommand> Device::ptz_commands() const {
    std::lock_guard lock(mutex_);
    return ptz_;
}

void Device::remote_reset() {
    std::lock_guard lock(mutex_);
    ++resets_;
    // A reset clears the alarm outputs only; captions, the clock offset and the recorded PTZ
    // commands stay.
    alarm_state_ = 0;
}

int Device::reset_count() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

bool Device::has_camera(int camera) const {
    // Takes no lock, as the methods here only read the camera list once the constructor has filled
    // it.
    for (const CameraConfig& c : cameras_) {
        if (c.number == camera) {
            return true;
        }
    }
    return false;
}

std::string format_device_time(const DeviceTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

}  // namespace tarn::sim
