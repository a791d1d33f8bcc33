// `tarn ptz HOST ACTION CAMERA [PARAM]`: one camera-movement command.
#include "device_session.h"
#include "progress.h"
#include "ptz_actions.h"
#include "subcommand.h"

namespace {
using namespace tarn::front;
}

// Checks a camera movement while the command line is parsed and sends it as one call inside a
// device-control session. The options write into static variables, which the returned runner reads
// after parsing, so the runner needs no captures.
static tarn::cli::Runner setup_ptz(CLI::App& sub) {
    static DeviceTarget target;
    static std::string action_text;
    static int camera = 1;
    static int param = -1;
    add_device_options(sub, target);
    sub.add_option("ACTION", action_text,
                   "Action by number or name (the PTZ prefix may be left out, case and - or _ "
                   "do not matter): " +
                       ptz_action_list())
        ->required()
        ->check(CLI::Validator(
            [](std::string& s) {
                return parse_ptz_action(s) ? std::string() : "unknown PTZ action: " + s;
            },
            "ACTION", "ptz action"));
    sub.add_option("CAMERA", camera, "Camera number")->required();
    sub.add_option("PARAM", param,
                   "Value sent with the action (a preset number, a speed); left out, none is sent");
    return [] {
        // The ACTION check has already turned away text that does not parse, so the optional holds
        // a value here.
        int action = *parse_ptz_action(action_text);
        with_device_control(
            target, [&](Container&, DeviceControl& device) { device.ptz(action, camera, param); });
        std::string line =
            "sent " + std::string(ptz_keyword(action)) + " for camera " + std::to_string(camera);
        // -1 marks a PARAM left out: the device call receives it as it is, while the printed line
        // drops the " with N" part.
        if (param != -1)
            line += " with " + std::to_string(param);
        say(line);
        return 0;
    };
}

TARN_SUBCOMMAND(ptz, "Move a camera: pan, tilt, zoom, iris, focus, presets, automatic pan",
                setup_ptz);
