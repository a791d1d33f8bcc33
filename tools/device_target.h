// What every device subcommand takes: the device address and the login.
#pragma once

#include "credentials.h"

#include <CLI/CLI.hpp>

#include <string>

namespace tarn::front {

struct DeviceTarget {
    std::string host;
    Credentials credentials;
};

// Declares HOST (positional, first) and --user.
void add_device_options(CLI::App& sub, DeviceTarget& target);

}  // namespace tarn::front
