// `tarn status HOST [--watch]`: the device's polled values, and with --watch
// every change and event as it comes until Ctrl-C.
#include "device_session.h"
#include "interrupt.h"
#include "progress.h"
#include "subcommand.h"

#include <cstdio>
#include <ctime>

namespace {
using namespace tarn::front;

// Prints the device's polled values once and, when watching, follows them. The watch has two
// sources: events that the control fires go through the handler, and the polled values are read
// after every pump and compared with the last ones printed. Both write time-stamped lines to
// stdout and flush them at once, so that a pipe or log shows them as they come. The session ends
// on Ctrl-C or after the given time.
void print_status(const DeviceStatus& s) {
    std::printf("login level: %d\n", s.login_level);
    std::printf("motion: 0x%X\n", static_cast<unsigned>(s.motion));
    std::printf("digital inputs: 0x%X\n", static_cast<unsigned>(s.inputs));
    std::printf("video loss: 0x%X\n", static_cast<unsigned>(s.video_loss));
    std::printf("alarm outputs: %d, state 0x%X\n", s.alarm_outputs,
                static_cast<unsigned>(s.alarm_state));
    std::printf("PTZ: capacity %d, camera %d\n", s.ptz_capacity, s.ptz_camera);
    std::printf("disk: %d%% used, state %d%s\n", s.disk_percent, s.disk_state,
                s.disk_state == 1 ? " (full)" : "");
    std::fflush(stdout);
}

// localtime_r fills a tm owned by the caller instead of a shared one. A time such as 23:59:59
// takes 8 characters and the terminating zero, well within 16.
std::string clock_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &tm);
    return out;
}

// Compares field by field: a field added to DeviceStatus must be added here too, or --watch will
// not notice it changing.
bool same(const DeviceStatus& a, const DeviceStatus& b) {
    return a.login_level == b.login_level && a.motion == b.motion && a.inputs == b.inputs &&
           a.video_loss == b.video_loss && a.alarm_outputs == b.alarm_outputs &&
           a.alarm_state == b.alarm_state && a.ptz_capacity == b.ptz_capacity &&
           a.ptz_camera == b.ptz_camera && a.disk_percent == b.disk_percent &&
           a.disk_state == b.disk_state;
}

}  // namespace

static tarn::cli::Runner setup_status(CLI::App& sub) {
    static DeviceTarget target;
    static bool watch = false;
    static double seconds = 0;
    add_device_options(sub, target);
    sub.add_flag("--watch", watch,
                 "Keep watching: print each event as the device control fires it (motion, "
                 "digital input, video loss: once a second while they last; disk full) and "
                 "each change of the polled values, until Ctrl-C");
    sub.add_option("--for", seconds, "With --watch, stop after this many seconds")
        ->check(CLI::PositiveNumber);
    return [] {
        InterruptGuard guard;
        with_device_control(target, [&](Container& container, DeviceControl& device) {
            DeviceStatus last = device.status();
            print_status(last);
            // Leaves only the session's callback; the runner still returns 0. The handler below is
            // therefore set only when watching.
            if (!watch)
                return;
            device.on_event([](const DeviceEvent& e) {
                std::printf("[%s] event %s: %s\n", clock_now().c_str(), e.name.c_str(),
                            describe_event(e).c_str());
                std::fflush(stdout);
            });
            auto start = std::chrono::steady_clock::now();
            while (!interrupted()) {
                // 0 stands for no limit, and the option check refuses 0, so it can only come from
                // the default.
                if (seconds > 0 && std::chrono::steady_clock::now() - start >=
                                       std::chrono::duration<double>(seconds)) {
                    break;
                }
                // Sets the pace: Ctrl-C, the time limit and the polled values are looked at once
                // per turn of about 100 ms.
                container.pump(std::chrono::milliseconds(100));
                DeviceStatus now = device.status();
                if (!same(now, last)) {
                    std::printf("[%s] status: %s\n", clock_now().c_str(),
                                describe_status(now).c_str());
                    std::fflush(stdout);
                    last = now;
                }
            }
        });
        return 0;
    };
}

TARN_SUBCOMMAND(status, "Show the device's status; with --watch, also changes and events",
                setup_status);
