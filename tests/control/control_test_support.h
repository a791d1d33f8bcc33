// Helpers for driving CControlCtrl directly in tests: a site that records
// the events it receives, and the loopback address each test uses.
#pragma once

#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "platform/olecontrol.h"

namespace tarn::control::testing {

// The control always dials port 1600, so each test process gets loopback
// addresses of its own: 127.A.B.n with A and B taken from the process id, so
// that test runs in several checkouts at once do not meet either.
inline std::string TestAddress(int n) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(10 + (pid / 256) % 240) + "." + std::to_string(pid % 256) + "." +
           std::to_string(n);
}

struct FiredEvent {
    std::string name;
    std::vector<platform::Variant> args;
    friend bool operator==(const FiredEvent&, const FiredEvent&) = default;
};

class RecordingSite : public platform::ControlSite {
  public:
    void OnEvent(platform::COleControl&, const platform::MemberInfo& event,
                 std::span<const platform::Variant> args) override {
        events.push_back({event.name, {args.begin(), args.end()}});
    }
    std::vector<FiredEvent> events;
};

inline FiredEvent Ev(std::string name, int status) {
    return {std::move(name), {platform::Variant::I4(status)}};
}
inline FiredEvent Ev(std::string name) {
    return {std::move(name), {}};
}

}  // namespace tarn::control::testing
