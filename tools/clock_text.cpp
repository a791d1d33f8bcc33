/*
 * Turns typed clock text into checked fields and prints them back. The form with seconds is tried
 * first, then the one without, and both share the separator and range checks. The value \"now\"
 * skips these, as it comes from the system clock.
 */
#include "clock_text.h"

#include <cstdio>
#include <ctime>

namespace tarn::front {

std::optional<ClockValue> parse_clock(const std::string& text) {
    ClockValue v;
    if (text == "now") {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return ClockValue{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour,        tm.tm_min,     tm.tm_sec};
    }
    char sep = 0;
    int used = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &v.year, &v.month, &v.day, &sep,
                        &v.hour, &v.minute, &v.second, &used);
    // %n stores how many characters were used, which exposes trailing text: \"2026-12-22
    // 17:30:00x\" uses 19 of 20 and is refused.
    if (n != 7 || used != static_cast<int>(text.size())) {
        v.second = 0;
        used = 0;
        n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &v.year, &v.month, &v.day, &sep,
                        &v.hour, &v.minute, &used);
        if (n != 6 || used != static_cast<int>(text.size()))
            return std::nullopt;
    }
    if (sep != ' ' && sep != 'T')
        return std::nullopt;
    // February is listed with 29 days; the leap test below rejects that day in other years.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (v.year % 4 == 0 && v.year % 100 != 0) || v.year % 400 == 0;
    if (v.year < 1970 || v.year > 2099 || v.month < 1 || v.month > 12 || v.day < 1 ||
        v.day > kDays[v.month - 1] || (v.month == 2 && v.day == 29 && !leap) || v.hour > 23 ||
        v.minute > 59 || v.second > 59 || v.hour < 0 || v.minute < 0 || v.second < 0) {
        return std::nullopt;
    }
    return v;
}

std::string format_clock(const ClockValue& v) {
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                  v.minute, v.second);
    return out;
}

}  // namespace tarn::front
