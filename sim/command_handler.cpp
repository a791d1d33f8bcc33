/*
 * Answers a text protocol: a command line is split at spaces, its first word picks the action, and
 * one reply line goes back. START, USERLOGIN and END are handled before any login check; the
 * remaining keywords are sorted into reading and operating ones, and the session's level must
 * allow the group before the arguments are looked at. State lives in Device, while effects on the
 * connection go through SessionHooks. ACK replies carry values, OK confirms a change and ERROR
 * refuses.
 */
#include "sim/command_handler.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tarn::sim {

// Also decides which words count as PTZ commands. With fewer than thirty entries the rest would be
// null pointers, which the comparison in is_ptz_keyword cannot take.
const char* const kPtzKeywords[30] = {
    "PTZUPSTART",       "PTZUPSTOP",          "PTZDOWNSTART",      "PTZDOWNSTOP",
    "PTZLEFTSTART",     "PTZLEFTSTOP",        "PTZRIGHTSTART",     "PTZRIGHTSTOP",
    "PTZZOOMINSTART",   "PTZZOOMINSTOP",      "PTZZOOMOUTSTART",   "PTZZOOMOUTSTOP",
    "PTZAPANRUN",       "PTZAPANSTOP",        "PTZAPANSETSTART",   "PTZAPANSETEND",
    "PTZAPANSETSPEED",  "PTZPRESETSET",       "PTZPRESETGOTO",     "PTZPRESETSEQSTART",
    "PTZPRESETSEQSTOP", "PTZIRISINCSTART",    "PTZIRISINCSTOP",    "PTZIRISDECSTART",
    "PTZIRISDECSTOP",   "PTZAFOCUSNEARSTART", "PTZAFOCUSNEARSTOP", "PTZAFOCUSFARSTART",
    "PTZAFOCUSFARSTOP", "PTZAFOCUSSET"};

namespace {

// Takes the place of a space inside a caption, so that a caption travels as a single word in the
// reply.
constexpr char kCaptionSpace = '\x03';

// Gives at least one word, possibly an empty one, so callers may read words[0] unchecked. Repeated
// spaces are not merged: "A  B" gives "A", "" and "B", which then fails the exact word counts. The
// words are views into the line and must not outlive it.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // The equality lets a trailing space yield a last empty word. For "GETTIME ", 8 characters
    // long, the space is at 7, so a second pass starts at 8, adds an empty word and moves on to 9,
    // which ends the loop.
    while (at <= line.size()) {
        std::size_t space = line.find(' ', at);
        if (space == std::string_view::npos) {
            space = line.size();
        }
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

// Strict decimal: optional minus, digits only, fits an int.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for an int sets the error, and leftover text as in "5x" stops the parse
    // short of the end; both give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool is_ptz_keyword(std::string_view word) {
    return std::any_of(std::begin(kPtzKeywords), std::end(kPtzKeywords),
                       [&](const char* k) { return word == k; });
}

std::string number_reply(const char* keyword, std::initializer_list<int> values) {
    std::string reply = keyword;
    for (int v : values) {
        reply += ' ';
        reply += std::to_string(v);
    }
    return reply;
}

std::string ok(std::string_view keyword) {
    return "OK " + std::string(keyword);
}

// Commands that change the device need an operator login (level 1 or below);
// reading and watching need any accepted login (level 2 or below).
bool may_watch(int level) {
    return level <= 2;
}
bool may_operate(int level) {
    return level <= 1;
}

std::string handle_login(std::string_view line, Device& device, SessionHooks& session) {
    // "USERLOGIN user password": the user ends at the next space, the
    // password is everything after it.
    std::string_view rest = line.substr(std::string_view("USERLOGIN").size());
    // The level of a refused login, the same that Device::login gives when nothing matches, so a
    // malformed line and a wrong password get the same reply.
    int level = 3;
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
        std::size_t space = rest.find(' ');
        // The user may not be empty, but the password may. "USERLOGIN bob a b" logs in bob with
        // the password "a b".
        if (space != std::string_view::npos && space > 0) {
            level = device.login(std::string(rest.substr(0, space)),
                                 std::string(rest.substr(space + 1)));
        }
    }
    // Stored after a failure too, so a failed attempt takes an already logged-in session back to
    // level 3.
    session.set_login_level(level);
    return number_reply("ACKUSERLOGIN", {level});
}

std::string handle_caption(std::string_view line, const std::vector<std::string_view>& words,
                           Device& device) {
    if (words.size() < 3) {
        return "ERROR SETTAGOFCAMERA needs a camera and a caption";
    }
    auto camera = parse_int(words[1]);
    if (!camera || *camera < 1 || *camera > kMaxCameras) {
        return "ERROR no such camera";
    }
    // Everything after "SETTAGOFCAMERA <n> " is the caption; byte 3 stands for a space.
    std::size_t start = words[0].size() + 1 + words[1].size() + 1;
    std::string caption(line.substr(std::min(start, line.size())));
    std::replace(caption.begin(), caption.end(), kCaptionSpace, ' ');
    device.set_caption(*camera, std::move(caption));
    return ok(words[0]);
}

std::string handle_settime(const std::vector<std::string_view>& words, Device& device) {
    // The keyword and six numbers.
    if (words.size() != 7) {
        return "ERROR SETTIME needs year month day hour minute second";
    }
    int v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        auto n = parse_int(words[i + 1]);
        if (!n) {
            return "ERROR SETTIME needs decimal numbers";
        }
        v[i] = *n;
    }
    // Only the form of the numbers is checked above; ranges and month lengths are left to
    // set_time. The last field is the weekday, which set_time does not read, so 0 will do.
    if (!device.set_time(DeviceTime{v[0], v[1], v[2], v[3], v[4], v[5], 0})) {
        return "ERROR not a valid date and time";
    }
    return ok(words[0]);
}

std::string handle_ptz(const std::vector<std::string_view>& words, Device& device,
                       SessionHooks& session) {
    if (words.size() < 2 || words.size() > 3) {
        return "ERROR PTZ commands need a camera and at most one value";
    }
    auto camera = parse_int(words[1]);
    std::optional<int> param;
    if (words.size() == 3) {
        param = parse_int(words[2]);
        if (!param) {
            return "ERROR PTZ value must be a decimal number";
        }
    }
    if (!camera || *camera < 1 || *camera > kMaxCameras) {
        return "ERROR no such camera";
    }
    unsigned capacity = static_cast<unsigned>(device.status().ptz_capacity);
    // The capacity is a bit mask with camera 1 in bit 0: a value of 5 means heads on cameras 1 and
    // 3. The range check has to come first, because the camera number sets the shift.
    if ((capacity & (1u << (*camera - 1))) == 0) {
        return "ERROR camera has no PTZ head";
    }
    // The keyword is copied because the words are only views into the received line, while the
    // record is kept by the device.
    device.record_ptz(PtzCommand{session.session_id(), std::string(words[0]), *camera, param});
    return ok(words[0]);
}

std::string handle_setcamera(const std::vector<std::string_view>& words, Device& device,
                             SessionHooks& session) {
    // SETCAMERA 1 ID 0 CAMERA <n> ANIMATION <0|1>
    if (words.size() != 8 || words[1] != "1" || words[2] != "ID" || words[3] != "0" ||
        words[4] != "CAMERA" || words[6] != "ANIMATION" || (words[7] != "0" && words[7] != "1")) {
        return "ERROR expected SETCAMERA 1 ID 0 CAMERA <n> ANIMATION <0|1>";
    }
    auto camera = parse_int(words[5]);
    // Asks for a configured camera, where the caption and PTZ commands only check the number
    // against the allowed range.
    if (!camera || !device.has_camera(*camera)) {
        return "ERROR no such camera";
    }
    session.set_live(*camera, words[7] == "1");
    return ok(words[0]);
}

}  // namespace

std::string handle_command(std::string_view line, Device& device, SessionHooks& session) {
    // Removes the carriage return of a CRLF line end, which would otherwise stick to the last
    // word, a password or a caption.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> words = split_words(line);
    const std::string_view keyword = words[0];
    const int level = session.login_level();

    // START and END must stand alone. With further words they do not match here and end up as an
    // unknown command.
    if (keyword == "START" && words.size() == 1) {
        auto port = session.open_frame_port();
        if (!port) {
            return "ERROR frame port unavailable";
        }
        return number_reply("ACKSTART", {*port});
    }
    if (keyword == "USERLOGIN") {
        return handle_login(line, device, session);
    }
    if (keyword == "END" && words.size() == 1) {
        session.end_session();
        return ok(keyword);
    }

    const bool status_poll = keyword == "PTZSTATUS" || keyword == "GETALARMOUTSTATE" ||
                             keyword == "GETFRAMESTATUS" || keyword == "GETHDDPERCENT" ||
                             keyword == "CHECKHDDSTATE";
    // SETCAMERA counts as reading, since it changes only what this session watches and not the
    // device.
    const bool reads = status_poll || keyword == "GETTAGOFCAMERA" || keyword == "GETTIME" ||
                       keyword == "SETCAMERA";
    const bool operates = is_ptz_keyword(keyword) || keyword == "SETALARMOUT" ||
                          keyword == "SETTIME" || keyword == "SETTAGOFCAMERA" ||
                          keyword == "REMOTERESET";
    if (!reads && !operates) {
        return "ERROR unknown command";
    }
    // Operating commands pass this check as well: a session at level 3 is told to log in, while
    // one at level 2 gets the permission error below.
    if (!may_watch(level)) {
        return "ERROR login required";
    }
    if (operates && !may_operate(level)) {
        return "ERROR not permitted at this login level";
    }

    if (status_poll) {
        if (words.size() != 1) {
            return "ERROR status polls take no arguments";
        }
        // One copy taken under the device's lock, so the fields of a reply belong to the same
        // moment. The alarm output state is not part of it and is fetched separately.
        DeviceStatus s = device.status();
        if (keyword == "PTZSTATUS") {
            return number_reply("ACKPTZSTATUS", {s.ptz_capacity, s.ptz_camera});
        }
        if (keyword == "GETALARMOUTSTATE") {
            return number_reply("ACKGETALARMOUTSTATE",
                                {s.alarm_outputs, device.alarm_output_state()});
        }
        if (keyword == "GETFRAMESTATUS") {
            return number_reply("ACKGETFRAMESTATUS", {s.digital_inputs, s.motion, s.video_loss});
        }
        if (keyword == "GETHDDPERCENT") {
            return number_reply("ACKGETHDDPERCENT", {s.hdd_percent});
        }
        // CHECKHDDSTATE is the only poll left at this point; a new keyword in status_poll needs
        // its own branch above.
        return number_reply("ACKCHECKHDDSTATE", {s.hdd_state});
    }
    if (keyword == "GETTAGOFCAMERA") {
        auto camera = words.size() == 2 ? parse_int(words[1]) : std::nullopt;
        if (!camera || *camera < 1 || *camera > kMaxCameras) {
            return "ERROR no such camera";
        }
        std::string caption = device.caption(*camera);
        // The reverse of the replacement in handle_caption, so the client has to turn byte 3 back
        // into spaces.
        std::replace(caption.begin(), caption.end(), ' ', kCaptionSpace);
        return "ACKGETTAGOFCAMERA " + caption;
    }
    if (keyword == "GETTIME") {
        if (words.size() != 1) {
            return "ERROR GETTIME takes no arguments";
        }
        return "ACKGETTIME " + format_device_time(device.now());
    }
    if (keyword == "SETCAMERA") {
        return handle_setcamera(words, device, session);
    }
    if (keyword == "SETTAGOFCAMERA") {
        return handle_caption(line, words, device);
    }
    if (keyword == "SETTIME") {
        return handle_settime(words, device);
    }
    if (keyword == "SETALARMOUT") {
        auto output = words.size() == 3 ? parse_int(words[1]) : std::nullopt;
        // A wrong word count leaves output empty, and the test then stops before it reads
        // words[2], which may not exist.
        if (!output || (words[2] != "0" && words[2] != "1")) {
            return "ERROR expected SETALARMOUT <output> <0|1>";
        }
        if (!device.set_alarm_output(*output, words[2] == "1")) {
            return "ERROR no such alarm output";
        }
        return ok(keyword);
    }
    if (keyword == "REMOTERESET") {
        device.remote_reset();
        return ok(keyword);
    }
    // Only PTZ keywords get this far, since the other accepted keywords have returned above. A new
    // operating keyword therefore needs its branch before this line.
    return handle_ptz(words, device, session);
}

}  // namespace tarn::sim
