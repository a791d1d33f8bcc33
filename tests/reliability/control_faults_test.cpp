// The device control against a device that fails after the login: every
// command, the polling tick and Close return within the time limits, and a
// new SetServerIP logs in again once the device is sound.
#include "reliability_support.h"

#include <gtest/gtest.h>

namespace tarn::reliability {
namespace {

struct Device {
    std::unique_ptr<sim::Simulator> sim;
    sim::SimulatorConfig config;
    std::string address;
};

struct ControlFaultCase {
    const char* name;
    std::function<void(Device&)> inject;
};

void SetFaults(Device& d, const std::function<void(sim::FaultConfig&)>& set) {
    sim::FaultConfig f;
    set(f);
    d.sim->set_faults(f);
}

class ControlFault : public ::testing::TestWithParam<ControlFaultCase> {
  protected:
    ShortLimits limits_;
};

TEST_P(ControlFault, CommandsPollsAndCloseStayBounded) {
    Device device;
    device.config.status.motion = 5;
    device.sim = StartSimulator(device.config);
    ASSERT_TRUE(device.sim);
    device.address = device.sim->address();
    DeviceControl ctrl;
    ASSERT_TRUE(ctrl.Login(device.address, "demo", "demo"));
    Pump(1100ms);
    EXPECT_EQ(ctrl.Call("GetMotionState").as_i4(), 5);

    GetParam().inject(device);
    if (HasFatalFailure())
        return;
    using V = pf::Variant;
    EXPECT_LT(Timed([&] { ctrl.Call("PTZControl", {V::I2(0), V::I2(1), V::I2(-1)}); }), kCallBound);
    EXPECT_LT(Timed([&] { ctrl.Call("GetCaption", {V::I2(1)}); }), kCallBound);
    EXPECT_LT(Timed([&] { ctrl.Call("SetDOState", {V::I2(1), V::I2(1)}); }), kCallBound);
    // Two polling ticks: each may cost at most one read limit per poll line
    // before the channel goes.
    EXPECT_LT(Timed([&] { Pump(2200ms); }), 2200ms + kCallBound);
    EXPECT_LT(Timed([&] { ctrl.Call("Close"); }), kCallBound);

    device.sim->set_faults({});
    ASSERT_TRUE(ctrl.Login(device.address, "demo", "demo"));
    EXPECT_EQ(ctrl.Call("GetLoginLevel").as_i2(), 0);
    EXPECT_LT(Timed([&] { ctrl.Call("Close"); }), kCallBound);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ControlFault,
    ::testing::Values(
        ControlFaultCase{"silent",
                         [](Device& d) { SetFaults(d, [](auto& f) { f.silence = true; }); }},
        ControlFaultCase{"slow",
                         [](Device& d) { SetFaults(d, [](auto& f) { f.reply_delay_ms = 700; }); }},
        ControlFaultCase{"garbage",
                         [](Device& d) { SetFaults(d, [](auto& f) { f.garbage = true; }); }},
        ControlFaultCase{"split_replies",
                         [](Device& d) {
                             SetFaults(d, [](auto& f) {
                                 f.split_reply_bytes = 2;
                                 f.split_pause_us = 3000;
                             });
                         }},
        ControlFaultCase{"closes_the_command_line",
                         [](Device& d) { SetFaults(d, [](auto& f) { f.close_after_lines = 1; }); }},
        ControlFaultCase{"restarts",
                         [](Device& d) {
                             d.sim->stop();
                             d.sim.reset();
                             d.sim = StartSimulator(d.config, d.address);
                             ASSERT_TRUE(d.sim) << "could not listen again on " << d.address;
                         }}),
    [](const ::testing::TestParamInfo<ControlFaultCase>& p) { return std::string(p.param.name); });

// A poll reply cut by the device closing in the middle of its keyword: the
// cut text matches no reply, and the control carries on without a channel.
TEST(ControlCutLine, PollReplyCutByACloseLeavesTheCacheAlone) {
    ShortLimits limits;
    const std::string address = RandomLoopbackAddress();
    BarePeer peer([](const std::string& line) -> BarePeer::Step {
        if (line == "START")
            return {"ACKSTART 0\n"};
        if (line.rfind("USERLOGIN", 0) == 0)
            return {"ACKUSERLOGIN 0\n"};
        return {line == "GETFRAMESTATUS" ? "ACKGETFRAMEST" : "ACKPTZSTATUS 0 0\n",
                line == "GETFRAMESTATUS"};
    });
    ASSERT_TRUE(peer.Listen(address));
    DeviceControl ctrl;
    EXPECT_LT(Timed([&] { ctrl.Login(address, "demo", "demo"); }), kCallBound);
    EXPECT_LT(Timed([&] { Pump(2200ms); }), 2200ms + kCallBound);
    EXPECT_EQ(ctrl.Call("GetMotionState").as_i4(), 0);
    EXPECT_LT(Timed([&] { ctrl.Call("Close"); }), kCallBound);
}

}  // namespace
}  // namespace tarn::reliability
