// The command lines the device control writes, formatted without their line
// terminator (the channel adds it). Pure functions, so the command table can
// be checked without a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::control {

// Number of PTZ keywords; action ids run from 0 to kPtzActionCount - 1.
inline constexpr int kPtzActionCount = 30;

// The PTZ keyword of an action id, or nothing outside 0..29.
std::optional<std::string_view> PtzKeyword(int action_id);

// "<keyword> <camera>" when param is -1, else "<keyword> <camera> <param>";
// nothing for an unknown action id.
std::optional<std::string> PtzControlLine(std::int16_t action_id, std::int16_t camera_id,
                                          std::int16_t param);

// "SETALARMOUT <id> 1" when state is 1, else "SETALARMOUT <id> 0".
std::string SetAlarmOutLine(std::int16_t alarm_out_id, std::int16_t state);

// "SETTIME <year> <month> <date> <hour> <minute> <second>".
std::string SetTimeLine(std::int32_t year, std::int32_t month, std::int32_t date, std::int32_t hour,
                        std::int32_t minute, std::int32_t second);

// "SETTAGOFCAMERA <camera> <caption>", the caption cut to the device's 11
// characters and each space written as byte 3 so it stays one word.
std::string SetCaptionLine(std::int16_t camera_id, std::string_view caption);

// "GETTAGOFCAMERA <camera>".
std::string GetCaptionLine(std::int16_t camera_id);

// The login line: "USERLOGIN <user> <password>".
std::string LoginLine(std::string_view user_name, std::string_view password);

// Text from the container becomes part of one command line; a line feed or a
// carriage return inside it would end that line early and let the rest reach
// the device as a command of its own.
bool IsSafeCommandText(std::string_view text);

}  // namespace tarn::control
