// `tarn view HOST`: the desktop viewer.
#include "device_target.h"
#include "subcommand.h"

#include <stdexcept>

namespace {
using namespace tarn::front;
}

static tarn::cli::Runner setup_view(CLI::App& sub) {
    static DeviceTarget target;
    add_device_options(sub, target);
    return []() -> int { throw std::runtime_error("not built yet"); };
}

TARN_SUBCOMMAND(view, "Watch a device live in a window, and operate it from the keyboard",
                setup_view);
