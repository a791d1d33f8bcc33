// Parses the clock values users type for `tarn clock --set`.
#pragma once

#include <optional>
#include <string>

namespace tarn::front {

struct ClockValue {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "now" (local time), "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" or
// "YYYY-MM-DD HH:MM" (seconds 0). Fields are range-checked.
std::optional<ClockValue> parse_clock(const std::string& text);

std::string format_clock(const ClockValue& v);

}  // namespace tarn::front
