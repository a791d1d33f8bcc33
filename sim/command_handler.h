// Turns one received command line into the device's reply line. Knows no
// sockets: what a command does to its session goes through SessionHooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/device.h"

namespace tarn::sim {

class SessionHooks {
  public:
    virtual ~SessionHooks() = default;
    virtual int session_id() const = 0;
    virtual int login_level() const = 0;
    virtual void set_login_level(int level) = 0;
    // Opens (or reopens) the frame port; nullopt when START must be refused.
    virtual std::optional<std::uint16_t> open_frame_port() = 0;
    virtual void set_live(int camera, bool on) = 0;
    virtual void end_session() = 0;  // END: every live stream of the session stops
};

// The thirty PTZ keywords, in the order of their action numbers.
extern const char* const kPtzKeywords[30];

// The reply, without its line feed. Always exactly one line.
std::string handle_command(std::string_view line, Device& device, SessionHooks& session);

}  // namespace tarn::sim
