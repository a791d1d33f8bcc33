// `tarn clock HOST [--set now|TIME]`: reads or sets the device clock.
#include "clock_text.h"
#include "device_session.h"
#include "progress.h"
#include "subcommand.h"

namespace {
using namespace tarn::front;
}

static tarn::cli::Runner setup_clock(CLI::App& sub) {
    static DeviceTarget target;
    static std::string set;
    add_device_options(sub, target);
    // The validator runs while the command line is parsed, so a bad time is refused before any
    // device is contacted.
    sub.add_option("--set", set,
                   "Set the clock: \"now\" (this machine's local time) or a time such as "
                   "\"2026-12-22 17:30:00\"")
        ->check(CLI::Validator(
            [](std::string& s) { return parse_clock(s) ? std::string() : "not a time: " + s; },
            "now|TIME", "clock"));
    return [] {
        std::string reported;
        std::optional<ClockValue> value;
        // An empty string means the clock is only read. The text is parsed again here, so \"now\"
        // is the time when the command runs; it is still taken before the session opens.
        if (!set.empty())
            value = parse_clock(set);
        with_device_control(target, [&](Container&, DeviceControl& device) {
            if (value) {
                device.set_time(value->year, value->month, value->day, value->hour, value->minute,
                                value->second);
            }
            // Read after any change and in the same session; an empty answer is printed as such
            // below.
            reported = device.time();
        });
        if (value)
            say("clock set to " + format_clock(*value));
        say("device clock: " + (reported.empty() ? std::string("(no answer)") : reported));
        return 0;
    };
}

TARN_SUBCOMMAND(clock, "Read the device clock, or set it", setup_clock);
