// The real device control, created by programmatic id through the
// platform's container layer, driven through its automation interface
// against the real simulator on a loopback address of its own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/container.h"
#include "platform/event_loop.h"
#include "platform/settings.h"
#include "sim/simulator.h"

namespace tarn::control::e2e {

using namespace std::chrono_literals;
using platform::Variant;

// The control always dials port 1600, so each test process gets loopback
// addresses of its own: 127.A.B.n with A and B taken from the process id, so
// that test runs in several checkouts at once do not meet either.
inline std::string Address(int n) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(10 + (pid / 256) % 240) + "." + std::to_string(pid % 256) + "." +
           std::to_string(n);
}

inline const std::string kPolls =
    "PTZSTATUS\nGETALARMOUTSTATE\nGETFRAMESTATUS\nGETHDDPERCENT\nCHECKHDDSTATE\n";

inline std::string BinDir() {
    const char* dir = std::getenv("TARN_BIN_DIR");
    return dir ? dir : platform::executable_dir();
}

struct FiredEvent {
    std::string name;
    std::vector<Variant> args;
    friend bool operator==(const FiredEvent&, const FiredEvent&) = default;
};
inline FiredEvent Ev(std::string name, int status) {
    return {std::move(name), {Variant::I4(status)}};
}
inline FiredEvent Ev(std::string name) {
    return {std::move(name), {}};
}

class RecordingSite : public platform::ControlSite {
  public:
    void OnEvent(platform::COleControl&, const platform::MemberInfo& event,
                 std::span<const Variant> args) override {
        events.push_back({event.name, {args.begin(), args.end()}});
    }
    int ShowDialog(platform::COleControl&, const platform::DialogInfo& dialog) override {
        dialogs.push_back(dialog);
        return platform::IDOK;
    }
    void ShowPropertyPages(platform::COleControl&,
                           const std::vector<platform::PropertyPageInfo>& pages) override {
        shown_pages = pages;
    }
    std::vector<FiredEvent> events;
    std::vector<platform::DialogInfo> dialogs;
    std::vector<platform::PropertyPageInfo> shown_pages;
};

// Accounts of every e2e simulator: levels 0, 2 and -1 are accepted logins;
// anything else is refused with level 3.
inline sim::SimulatorConfig DeviceConfig(const std::string& address) {
    sim::SimulatorConfig config;
    config.address = address;
    config.demo_account = false;
    config.accounts = {{"op0", "pw0", 0}, {"op2", "pw2", 2}, {"opm", "pwm", -1}};
    return config;
}

class ControlE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = platform::Settings::current();
        platform::Settings s = saved_;
        s.read_timeout = 1500ms;
        s.drain_timeout = 1500ms;
        s.connect_timeout = 2000ms;
        folder_ = std::filesystem::temp_directory_path() /
                  ("tarn-control-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        s.registry_path = (folder_ / "registry").string();
        platform::Settings::set(s);
    }
    void TearDown() override {
        instance_.reset();
        device_.reset();
        platform::Settings::set(saved_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    sim::Simulator& StartDevice(const std::string& address) {
        return StartDevice(DeviceConfig(address));
    }
    sim::Simulator& StartDevice(sim::SimulatorConfig config) {
        device_ = std::make_unique<sim::Simulator>(std::move(config));
        device_->start();
        return *device_;
    }

    // Creates the control by programmatic id (found in the build folder
    // when it is not registered).
    platform::COleControl& CreateControl() {
        std::string error;
        instance_ = platform::CreateControl("CONTROL.ControlCtrl.1", &error, {BinDir()});
        if (!instance_) {
            ADD_FAILURE() << error;
            throw std::runtime_error(error);
        }
        instance_->control().SetSite(&site_);
        return instance_->control();
    }

    Variant Call(const std::string& name, std::vector<Variant> args = {}) {
        auto& ctrl = instance_->control();
        const auto id = ctrl.GetIDOfName(name);
        if (!id) {
            ADD_FAILURE() << "no member " << name;
            return {};
        }
        return ctrl.Invoke(*id, platform::COleControl::InvokeKind::method, args);
    }
    Variant CallId(platform::DISPID id, std::vector<Variant> args = {}) {
        return instance_->control().Invoke(id, platform::COleControl::InvokeKind::method, args);
    }
    bool Login(const std::string& address, const std::string& user, const std::string& pw) {
        Call("SetUserName", {Variant::Text(user)});
        Call("SetPassWord", {Variant::Text(pw)});
        return Call("SetServerIP", {Variant::Text(address)}).as_bool();
    }
    void Pump(std::chrono::milliseconds ms) { platform::EventLoop::current().run_for(ms); }
    // Runs the loop until `count` events have come (bounded, so a loaded
    // machine delays the ticks without failing the test); returns how long.
    std::chrono::steady_clock::duration PumpUntilEvents(std::size_t count) {
        const auto start = std::chrono::steady_clock::now();
        platform::EventLoop::current().run_until([&] { return site_.events.size() >= count; },
                                                 8000ms);
        return std::chrono::steady_clock::now() - start;
    }
    // Runs the loop until the wire holds `expected` (bounded).
    void PumpUntilWire(const std::string& expected, std::chrono::milliseconds limit = 3000ms) {
        platform::EventLoop::current().run_until([&] { return Wire() == expected; }, limit);
    }
    std::string Wire(int session = 1) { return device_->received_bytes(session); }

    platform::Settings saved_;
    std::filesystem::path folder_;
    RecordingSite site_;
    std::unique_ptr<sim::Simulator> device_;
    std::unique_ptr<platform::ControlInstance> instance_;
};

}  // namespace tarn::control::e2e
