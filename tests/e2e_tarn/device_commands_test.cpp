// Each headless device subcommand against the simulator: what it prints,
// its exit status, and what reached the device.
#include "sim_host.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using tarn::test::run;
using tarn::test::SimHost;
using tarn::test::tarn_binary;

namespace {

// One row of the command table. args[0] is the subcommand and the rest follow the address and
// user, so {"ptz", "0", "1"} runs as tarn ptz ADDRESS --user operator 0 1. A null device_saw
// leaves only the output and exit status to check.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after "tarn CMD HOST"
    int status;
    const char* prints;
    std::function<void(tarn::sim::Simulator&)> device_saw;
};

// The password travels in the environment and not in argv; the user is the only credential on the
// command line.
tarn::test::RunResult tarn_against(const SimHost& host, const std::string& cmd,
                                   const std::vector<std::string>& args,
                                   const std::string& user = SimHost::kUser) {
    std::vector<std::string> argv = {tarn_binary(), cmd, host.address(), "--user", user};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {host.password_env()}, 60);
}

// Compares the whole line, so "PTZUPSTART 1" is not satisfied by "PTZUPSTART 12". The wait of up
// to 3 seconds covers a line the simulator records only after the command has exited.
bool has_line(tarn::sim::Simulator& sim, const std::string& text) {
    return sim
        .wait_for_line([&](const tarn::sim::ReceivedLine& l) { return l.text == text; },
                       std::chrono::seconds(3))
        .has_value();
}

}  // namespace

TEST(TarnDeviceCommands, EachCommandReachesTheDevice) {
    // The rows run in this order against one simulator, so state set by a row stays for the later
    // ones. Alarm output n is bit n-1 of the state: output 3 is 1 << 2 = 4, hence the mask in that
    // row.
    const Case cases[] = {
        {"ptz by name",
         {"ptz", "presetgoto", "2", "5"},
         0,
         "sent PTZPRESETGOTO for camera 2 with 5",
         [](auto& sim) { EXPECT_TRUE(has_line(sim, "PTZPRESETGOTO 2 5")); }},
        {"ptz by number, no value",
         {"ptz", "0", "1"},
         0,
         "sent PTZUPSTART for camera 1",
         [](auto& sim) { EXPECT_TRUE(has_line(sim, "PTZUPSTART 1")); }},
        {"alarm on",
         {"alarm", "3", "on"},
         0,
         "alarm output 3 switched on",
         [](auto& sim) { EXPECT_EQ(sim.alarm_output_state() & 4, 4); }},
        {"clock set",
         {"clock", "--set", "2026-01-02 03:04:05"},
         0,
         "device clock: 2026-01-02 03:04",
         [](auto& sim) {
             // Compared only down to the hour, so a clock that has run on since 03:04:05 still
             // passes.
             auto t = sim.device_time();
             EXPECT_EQ(t.year, 2026);
             EXPECT_EQ(t.month, 1);
             EXPECT_EQ(t.day, 2);
             EXPECT_EQ(t.hour, 3);
         }},
        {"clock read", {"clock"}, 0, "device clock: ", nullptr},
        {"caption set",
         {"caption", "1", "Gate 2"},
         0,
         "camera 1 caption: \"Gate 2\"",
         [](auto& sim) { EXPECT_EQ(sim.caption(1), "Gate 2"); }},
        {"reset", {"reset"}, 0, "reset sent", [](auto& sim) { EXPECT_EQ(sim.reset_count(), 1); }},
        {"status", {"status"}, 0, "disk: 35% used", nullptr},
    };
    // Shared by all rows: the reset row expects a count of exactly 1, and the login total below is
    // taken over the whole table, so a second reset row would break the first of these.
    SimHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rest(c.args.begin() + 1, c.args.end());
        auto r = tarn_against(host, c.args[0], rest);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.prints), std::string::npos) << r.out;
        // Calling an empty std::function throws, so rows with a null check are passed over.
        if (c.device_saw)
            c.device_saw(*host.sim);
        // The password is never shown, whatever the command printed.
        EXPECT_EQ((r.out + r.err).find(host.password), std::string::npos);
    }
    // Each session logged in with the user given and closed with END.
    auto lines = host.sim->received_lines();
    int logins = 0, ends = 0;
    for (const auto& l : lines) {
        // rfind with position 0 tests for a prefix only. The space after the name makes the user
        // match in full.
        if (l.text.rfind("USERLOGIN operator ", 0) == 0)
            ++logins;
        if (l.text == "END")
            ++ends;
    }
    EXPECT_EQ(logins, static_cast<int>(std::size(cases)));
    // Only a lower bound, since a session may send END more than once; the logins must match the
    // number of rows exactly.
    EXPECT_GE(ends, logins);
}

TEST(TarnDeviceCommands, StatusWatchPrintsEventsAsTheyFire) {
    SimHost host([](tarn::sim::SimulatorConfig& c) {
        // Camera n is bit n-1: 5 = 1 + 4 sets bits 0 and 2. Both values are in place before the
        // simulator starts, so the watch has to report a state that was already there when it
        // connected.
        c.status.motion = 5;  // cameras 1 and 3
        c.status.hdd_state = 1;
    });
    auto r = tarn_against(host, "status", {"--watch", "--for", "2.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("motion: 0x5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("event MotionStatusChange: motion on camera 1, 3 (0x5)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("event HDDFull: disk full"), std::string::npos) << r.out;
}

TEST(TarnDeviceCommands, FailuresGiveOneLineAndStatusOne) {
    SimHost host;
    // Keeps its port bound without listening, so it has to outlive the loop for the connection to
    // go on being refused.
    tarn::test::RefusingAddress nobody;
    struct Failure {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {"wrong password",
         {tarn_binary(), "reset", host.address(), "--user", SimHost::kUser},
         {"TARN_PASSWORD=not-it"},
         "login not accepted for user operator"},
        {"nothing listening",
         {tarn_binary(), "status", nobody.address()},
         {host.password_env()},
         "cannot reach the device at "},
        {"no password and no terminal",
         {tarn_binary(), "status", host.address()},
         {"-TARN_PASSWORD"},
         "no password: set TARN_PASSWORD or run on a terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.argv, c.env, 60);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline: an error that also printed usage text or a second message would
        // fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The wrong-password case asked for a reset, so a count of 0 shows that the refused login
    // stopped the command from taking effect.
    EXPECT_EQ(host.sim->reset_count(), 0);
}
