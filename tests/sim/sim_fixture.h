// Starts a simulator on its own loopback address and any free port, and
// opens sessions on it the way a control does.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/simulator.h"
#include "wire_client.h"

namespace simtest {

inline std::unique_ptr<tarn::sim::Simulator> start_simulator(
    const std::string& address, tarn::sim::SimulatorConfig config = {}) {
    config.address = address;
    config.command_port = 0;
    auto sim = std::make_unique<tarn::sim::Simulator>(std::move(config));
    sim->start();
    return sim;
}

struct Session {
    Connection command;
    Connection frames;
    std::uint16_t frame_port = 0;
};

// START, connect to the announced port, log in. Fails the test on any step.
inline Session open_session(tarn::sim::Simulator& sim, const std::string& user = "demo",
                            const std::string& password = "demo", int expected_level = 0) {
    Session s;
    EXPECT_TRUE(s.command.open(sim.address(), sim.command_port()));
    auto ack = s.command.command("START");
    EXPECT_TRUE(ack && ack->rfind("ACKSTART ", 0) == 0) << ack.value_or("(nothing)");
    if (ack && ack->size() > 9) {
        s.frame_port = static_cast<std::uint16_t>(std::stoi(ack->substr(9)));
        EXPECT_TRUE(s.frames.open(sim.address(), s.frame_port));
    }
    auto login = s.command.command("USERLOGIN " + user + " " + password);
    EXPECT_EQ(login.value_or(""), "ACKUSERLOGIN " + std::to_string(expected_level));
    return s;
}

inline std::string live_line(int camera, bool on) {
    return "SETCAMERA 1 ID 0 CAMERA " + std::to_string(camera) + " ANIMATION " + (on ? "1" : "0");
}

}  // namespace simtest
