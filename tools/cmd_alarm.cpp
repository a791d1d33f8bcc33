// `tarn alarm HOST OUTPUT on|off`: switches one alarm output.
#include "device_session.h"
#include "progress.h"
#include "subcommand.h"

namespace {
using namespace tarn::front;
}

// The options are static because the returned lambda captures nothing and runs after this function
// has returned, when the parser has filled them in.
static tarn::cli::Runner setup_alarm(CLI::App& sub) {
    static DeviceTarget target;
    static int output = 1;
    static std::string state;
    add_device_options(sub, target);
    sub.add_option("OUTPUT", output, "Alarm output number")->required();
    sub.add_option("STATE", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    return [] {
        bool on = state == "on";
        DeviceStatus after;
        with_device_control(target, [&](Container& container, DeviceControl& device) {
            device.set_alarm(output, on);
            // The device reports its outputs in the next status poll (once a second).
            DeviceStatus before = device.status();
            // Waits for the state to differ from the one before, for at most 1.5 seconds, which
            // covers one poll. If the output was already in the wanted state nothing changes, so
            // the wait runs out and the last status read is reported without an error.
            container.pump_until(
                [&] {
                    after = device.status();
                    return after.alarm_state != before.alarm_state;
                },
                std::chrono::milliseconds(1500));
        });
        say("alarm output " + std::to_string(output) + " switched " + state +
            "; the device reports " + std::to_string(after.alarm_outputs) + " outputs, state " +
            std::to_string(after.alarm_state));
        return 0;
    };
}

TARN_SUBCOMMAND(alarm, "Switch an alarm output on or off", setup_alarm);
