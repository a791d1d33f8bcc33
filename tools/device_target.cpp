/*
 * Declares the required HOST argument and the shared user option on a subcommand; both are bound
 * by reference, so target must outlive the parse.
 */
#include "device_target.h"

namespace tarn::front {

void add_device_options(CLI::App& sub, DeviceTarget& target) {
    sub.add_option("HOST", target.host,
                   "Device address (dotted IPv4 or host name); the device listens on port 1600")
        ->required();
    add_user_option(sub, target.credentials);
    sub.footer(
        "The password is read from TARN_PASSWORD, or asked for on the terminal without "
        "echo. It is never taken from the command line.");
}

}  // namespace tarn::front
