// Helpers for driving CControlCtrl directly in tests: a site that records
// the events it receives, and the loopback address each test uses (the
// control always dials port 1600, so tests run side by side on distinct
// 127.0.5.N addresses).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/olecontrol.h"

namespace tarn::control::testing {

inline std::string TestAddress(int n) {
    return "127.0.5." + std::to_string(n);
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
