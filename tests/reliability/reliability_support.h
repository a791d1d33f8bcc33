// Shared pieces of the reliability tests: a simulator on a loopback address
// of its own, short time limits, a bare peer for what the simulator does not
// stage (a line cut by a close, a line that never ends), a clock for bounded
// calls and ffprobe's count of a recording's pictures.
#pragma once

#include "line_peer.h"
#include "platform/container.h"
#include "platform/event_loop.h"
#include "platform/settings.h"
#include "sim/simulator.h"
#include "temp_dir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tarn::reliability {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pf = tarn::platform;

// The kit's binaries and modules sit beside the test executable.
inline std::string Tarn() {
    return pf::executable_dir() + "/tarn";
}

// Time limits of every test here; the bounds the tests assert follow from them.
inline constexpr auto kReadLimit = 1000ms;
inline constexpr auto kDrainLimit = 500ms;
inline constexpr auto kConnectLimit = 1000ms;
// What one blocking call of a control may take at most: a connect, a few
// read limits and a drain, plus scheduling slack on a busy machine.
inline constexpr auto kCallBound = kConnectLimit + 3 * kReadLimit + kDrainLimit + 1500ms;

class ShortLimits {
  public:
    ShortLimits() : saved_(pf::Settings::current()) {
        pf::Settings s = saved_;
        s.read_timeout = kReadLimit;
        s.write_timeout = kReadLimit;
        s.drain_timeout = kDrainLimit;
        s.connect_timeout = kConnectLimit;
        pf::Settings::set(s);
    }
    ~ShortLimits() { pf::Settings::set(saved_); }

  private:
    pf::Settings saved_;
};

// The controls dial port 1600, so each test takes a loopback address of its
// own; collisions with tests running beside it are retried.
inline std::string RandomLoopbackAddress() {
    static std::mt19937 rng(static_cast<unsigned>(::getpid()) * 7919u ^
                            static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> a(16, 250), b(1, 250);
    return "127." + std::to_string(a(rng)) + "." + std::to_string(b(rng)) + "." +
           std::to_string(b(rng));
}

inline std::unique_ptr<sim::Simulator> StartSimulator(sim::SimulatorConfig config,
                                                      const std::string& address = {}) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        config.address = address.empty() ? RandomLoopbackAddress() : address;
        config.command_port = 1600;
        auto device = std::make_unique<sim::Simulator>(config);
        try {
            device->start();
            return device;
        } catch (const std::exception&) {
            if (!address.empty())
                std::this_thread::sleep_for(50ms);  // the old listener may still be closing
        }
    }
    return nullptr;
}

// How long fn() blocked the calling (window) thread.
template <class F>
Clock::duration Timed(F&& fn) {
    const auto start = Clock::now();
    fn();
    return Clock::now() - start;
}

inline void Pump(std::chrono::milliseconds ms) {
    pf::EventLoop::current().run_for(ms);
}
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return pf::EventLoop::current().run_until(done, limit);
}

// The video tests' temporary folder and command runner serve here too.
using video::testing::CommandResult;
using video::testing::RunCommand;
using video::testing::TempDir;

inline bool HaveTool(const char* name) {
    return RunCommand(std::string("command -v ") + name).status == 0;
}

// Pictures ffprobe decodes in a recording, or -1 with the reason in *why.
inline long ProbeFrames(const std::string& file, std::string* why = nullptr) {
    const bool mpeg = file.size() > 4 && file.compare(file.size() - 4, 4, ".mpg") == 0;
    const auto r = RunCommand(std::string("ffprobe -v error ") + (mpeg ? "-f mpegvideo " : "") +
                              "-count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" +
                              file + "'");
    if (r.status != 0) {
        if (why)
            *why = r.output;
        return -1;
    }
    try {
        return std::stol(r.output);
    } catch (const std::exception&) {
        if (why)
            *why = r.output;
        return -1;
    }
}

using BarePeer = video::testing::LinePeer;

// The device control, created by programmatic id from the build folder as a
// container does, and called by member name.
class DeviceControl {
  public:
    DeviceControl() {
        std::string error;
        instance_ = pf::CreateControl("CONTROL.ControlCtrl.1", &error, {pf::executable_dir()});
        if (!instance_)
            throw std::runtime_error(error);
    }
    pf::Variant Call(const std::string& name, std::vector<pf::Variant> args = {}) {
        auto& ctrl = instance_->control();
        const auto id = ctrl.GetIDOfName(name);
        if (!id)
            throw std::runtime_error("no member " + name);
        return ctrl.Invoke(*id, pf::COleControl::InvokeKind::method, args);
    }
    bool Login(const std::string& address, const std::string& user, const std::string& password) {
        Call("SetUserName", {pf::Variant::Text(user)});
        Call("SetPassWord", {pf::Variant::Text(password)});
        return Call("SetServerIP", {pf::Variant::Text(address)}).as_bool();
    }
    pf::COleControl& control() { return instance_->control(); }

  private:
    std::unique_ptr<pf::ControlInstance> instance_;
};

}  // namespace tarn::reliability
