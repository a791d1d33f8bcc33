// Shared pieces of the video control's end-to-end tests: a simulator on a
// loopback address of its own, a control driven through its dispatch
// interface, and bounded pumping of the window thread's loop.
#pragma once

#include "sim/simulator.h"
#include "video/video_ctrl.h"

#include "platform/event_loop.h"
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace video::testing {

using namespace std::chrono_literals;
namespace pf = tarn::platform;

// A loopback address no other test is likely to use (tests run side by
// side, each in its own process).
inline std::string RandomLoopbackAddress() {
    static std::mt19937 rng(
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> a(16, 250), b(1, 250);
    return "127." + std::to_string(a(rng)) + "." + std::to_string(b(rng)) + "." +
           std::to_string(b(rng));
}

// A started simulator on its own loopback address at the command port 1600,
// which is where the control connects.
inline std::unique_ptr<tarn::sim::Simulator> StartSimulator(
    tarn::sim::SimulatorConfig config = {}) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        config.address = RandomLoopbackAddress();
        config.command_port = 1600;
        auto sim = std::make_unique<tarn::sim::Simulator>(config);
        try {
            sim->start();
            return sim;
        } catch (const std::exception&) {
        }
    }
    return nullptr;
}

// Runs the window thread's loop until done() or the time limit.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
    return pf::EventLoop::current().run_until(done, limit);
}
inline void Pump(std::chrono::milliseconds ms) {
    pf::EventLoop::current().run_for(ms);
}

inline pf::Variant ToVariant(const char* s) {
    return pf::Variant::Text(s);
}
inline pf::Variant ToVariant(const std::string& s) {
    return pf::Variant::Text(s);
}
inline pf::Variant ToVariant(int v) {
    return pf::Variant::I4(v);
}

// Calls a member of the control by name, as a container does.
template <class... A>
pf::Variant Call(CVideoCtrl& ctrl, const std::string& name, A&&... args) {
    const auto id = ctrl.GetIDOfName(name);
    if (!id)
        throw std::runtime_error("no member " + name);
    std::vector<pf::Variant> v{ToVariant(std::forward<A>(args))...};
    return ctrl.Invoke(*id, pf::COleControl::InvokeKind::method, v);
}

inline bool CallBool(CVideoCtrl& ctrl, const std::string& name) {
    return Call(ctrl, name).as_bool();
}
template <class A>
bool CallBool(CVideoCtrl& ctrl, const std::string& name, A&& arg) {
    return Call(ctrl, name, std::forward<A>(arg)).as_bool();
}

inline std::string Ackstr(CVideoCtrl& ctrl) {
    const auto id = ctrl.GetIDOfName("GetAckstr");
    return ctrl.Invoke(*id, pf::COleControl::InvokeKind::property_get).as_text();
}

// Logs in as the simulator's demo account and waits for the login answer.
inline bool Login(CVideoCtrl& ctrl, const tarn::sim::Simulator& sim, int camera) {
    CallBool(ctrl, "SetUserName", "demo");
    CallBool(ctrl, "SetPassWord", "demo");
    CallBool(ctrl, "Setcamera", camera);
    if (!CallBool(ctrl, "SetServerIP", sim.address()))
        return false;
    return PumpUntil([&] { return Ackstr(ctrl).rfind("ACKUSERLOGIN", 0) == 0; });
}

// The simulator's colour bars, left to right, as (red, green, blue).
struct Rgb {
    int r, g, b;
};
inline const std::vector<Rgb>& ColourBars() {
    static const std::vector<Rgb> bars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                          {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                          {0, 0, 255},     {0, 0, 0}};
    return bars;
}

inline bool Near(pf::COLORREF c, const Rgb& want, int tolerance = 48) {
    return std::abs(pf::GetRValue(c) - want.r) <= tolerance &&
           std::abs(pf::GetGValue(c) - want.g) <= tolerance &&
           std::abs(pf::GetBValue(c) - want.b) <= tolerance;
}

inline std::string Describe(pf::COLORREF c) {
    return "(" + std::to_string(pf::GetRValue(c)) + "," + std::to_string(pf::GetGValue(c)) + "," +
           std::to_string(pf::GetBValue(c)) + ")";
}

// Checks the bars at the middle of each bar's width, a quarter down the
// window (well inside the top two thirds of the picture).
inline void ExpectColourBars(const pf::Surface& s) {
    const int y = s.height() / 4;
    for (std::size_t i = 0; i < ColourBars().size(); ++i) {
        const int x = static_cast<int>((2 * i + 1) * s.width() / 16);
        const pf::COLORREF c = s.GetPixel(x, y);
        EXPECT_TRUE(Near(c, ColourBars()[i]))
            << "bar " << i << " at " << x << "," << y << " is " << Describe(c);
    }
}

inline int CountLines(const tarn::sim::Simulator& sim, const std::string& text) {
    int n = 0;
    for (const auto& l : sim.received_lines())
        n += l.text == text;
    return n;
}

}  // namespace video::testing
