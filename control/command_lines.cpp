/*
 * Builds the text of each device command from plain values and keeps no state. PTZ commands look
 * up their keyword by action id and yield nothing for an unknown id; the others always yield a
 * line. Free text is not checked while a line is built, so callers run IsSafeCommandText on it
 * first.
 */
#include "control/command_lines.h"

#include <array>

#include "control/reply_parser.h"

namespace tarn::control {
namespace {

// The position in this list is the action id, so entries must not be reordered: 0 is PTZUPSTART,
// 17 is PTZPRESETSET and 29 is PTZAFOCUSSET.
constexpr std::array<std::string_view, kPtzActionCount> kPtzKeywords{
    "PTZUPSTART",       "PTZUPSTOP",          "PTZDOWNSTART",      "PTZDOWNSTOP",
    "PTZLEFTSTART",     "PTZLEFTSTOP",        "PTZRIGHTSTART",     "PTZRIGHTSTOP",
    "PTZZOOMINSTART",   "PTZZOOMINSTOP",      "PTZZOOMOUTSTART",   "PTZZOOMOUTSTOP",
    "PTZAPANRUN",       "PTZAPANSTOP",        "PTZAPANSETSTART",   "PTZAPANSETEND",
    "PTZAPANSETSPEED",  "PTZPRESETSET",       "PTZPRESETGOTO",     "PTZPRESETSEQSTART",
    "PTZPRESETSEQSTOP", "PTZIRISINCSTART",    "PTZIRISINCSTOP",    "PTZIRISDECSTART",
    "PTZIRISDECSTOP",   "PTZAFOCUSNEARSTART", "PTZAFOCUSNEARSTOP", "PTZAFOCUSFARSTART",
    "PTZAFOCUSFARSTOP", "PTZAFOCUSSET",
};

std::string Number(std::int32_t value) {
    return std::to_string(value);
}

}  // namespace

std::optional<std::string_view> PtzKeyword(int action_id) {
    // Both ends are checked before the cast, which would turn a negative id into a huge index.
    if (action_id < 0 || action_id >= kPtzActionCount) {
        return std::nullopt;
    }
    return kPtzKeywords[static_cast<std::size_t>(action_id)];
}

std::optional<std::string> PtzControlLine(std::int16_t action_id, std::int16_t camera_id,
                                          std::int16_t param) {
    const auto keyword = PtzKeyword(action_id);
    if (!keyword) {
        return std::nullopt;
    }
    std::string line(*keyword);
    line += ' ' + Number(camera_id);
    // Only -1 means no parameter; other negative values are written out. Action 18, camera 2,
    // parameter 5 gives "PTZPRESETGOTO 2 5".
    if (param != -1) {
        line += ' ' + Number(param);
    }
    return line;
}

std::string SetAlarmOutLine(std::int16_t alarm_out_id, std::int16_t state) {
    return "SETALARMOUT " + Number(alarm_out_id) + (state == 1 ? " 1" : " 0");
}

std::string SetTimeLine(std::int32_t year, std::int32_t month, std::int32_t date, std::int32_t hour,
                        std::int32_t minute, std::int32_t second) {
    return "SETTIME " + Number(year) + ' ' + Number(month) + ' ' + Number(date) + ' ' +
           Number(hour) + ' ' + Number(minute) + ' ' + Number(second);
}

std::string SetCaptionLine(std::int16_t camera_id, std::string_view caption) {
    // Cut first, then replaced: "Front Door Cam" becomes "Front Door " with its trailing space,
    // and both spaces turn into the substitute byte.
    std::string wire(caption.substr(0, kCaptionLength));
    for (char& c : wire) {
        if (c == ' ') {
            c = kCaptionSpace;
        }
    }
    return "SETTAGOFCAMERA " + Number(camera_id) + ' ' + wire;
}

std::string GetCaptionLine(std::int16_t camera_id) {
    return "GETTAGOFCAMERA " + Number(camera_id);
}

// The control builds both the line it sends and the one its gate compares with here, so the two
// match exactly.
std::string LoginLine(std::string_view user_name, std::string_view password) {
    std::string line = "USERLOGIN ";
    line += user_name;
    line += ' ';
    line += password;
    return line;
}

bool IsSafeCommandText(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace tarn::control
