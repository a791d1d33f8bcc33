/*
 * Turns action numbers into keywords and user text back into numbers, trying the text as a number
 * first and then, folded to one spelling, against each keyword.
 */
#include "ptz_actions.h"

#include <cctype>
#include <charconv>

#include "control/command_lines.h"

namespace tarn::front {

std::string_view ptz_keyword(int action) {
    return control::PtzKeyword(action).value_or(std::string_view{});
}

std::optional<int> parse_ptz_action(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A number must fill the whole text; "3x" goes on to the keyword search.
    if (ec == std::errc() && end == text.data() + text.size()) {
        if (number >= 0 && number < kPtzActionCount)
            return number;
        return std::nullopt;
    }
    std::string folded;
    for (char c : text) {
        if (c == '-' || c == '_')
            continue;
        folded.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    // "zoom_in_start" has become ZOOMINSTART by now and is compared as PTZZOOMINSTART.
    if (folded.rfind("PTZ", 0) != 0)
        folded = "PTZ" + folded;
    for (int i = 0; i < kPtzActionCount; ++i) {
        if (ptz_keyword(i) == folded)
            return i;
    }
    return std::nullopt;
}

std::string ptz_action_list() {
    std::string out;
    for (int i = 0; i < kPtzActionCount; ++i) {
        if (!out.empty())
            out += ", ";
        // substr(3) throws on a keyword under three characters, so each number below the count
        // needs one.
        out += std::to_string(i) + " " + std::string(ptz_keyword(i).substr(3));
    }
    return out;
}

}  // namespace tarn::front
