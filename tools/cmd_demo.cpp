// `tarn demo`: the whole kit against a simulated device.
#include "subcommand.h"

#include <stdexcept>

static tarn::cli::Runner setup_demo(CLI::App&) {
    return []() -> int { throw std::runtime_error("not built yet"); };
}

TARN_SUBCOMMAND(demo, "Run the kit against a simulated device on this machine", setup_demo);
