// The device's camera-movement actions: the keyword for each action number,
// and the reverse look-up that lets users name an action instead of
// remembering its number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/command_lines.h"

namespace tarn::front {

// The device control's own keyword table is the one source of the names.
using control::kPtzActionCount;

// "PTZUPSTART" for 0 ... "PTZAFOCUSSET" for 29; empty outside that range.
std::string_view ptz_keyword(int action);

// Accepts a number (0-29), a keyword in any case ("PTZUPSTART", "ptzupstart")
// or a keyword without its PTZ prefix ("upstart", "preset-goto", "zoom_in_start").
std::optional<int> parse_ptz_action(std::string_view text);

// All names, for --help.
std::string ptz_action_list();

}  // namespace tarn::front
