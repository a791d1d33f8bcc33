// `tarn reset HOST`: asks the device to restart.
#include "device_session.h"
#include "progress.h"
#include "subcommand.h"

namespace {
using namespace tarn::front;
}

// Opens a device-control session on the target and makes the one reset call; the printed line says
// that the request went out, not that the device came back.
static tarn::cli::Runner setup_reset(CLI::App& sub) {
    static DeviceTarget target;
    add_device_options(sub, target);
    return [] {
        with_device_control(target, [](Container&, DeviceControl& device) { device.reset(); });
        say("reset sent to " + target.host);
        return 0;
    };
}

TARN_SUBCOMMAND(reset, "Restart the device (remote reset)", setup_reset);
