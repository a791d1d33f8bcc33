// The committed `tarn host` script of the device control, run by the real
// `tarn` binary against the simulator: its output must match the committed
// expectation line for line, and the simulator's record of the wire must
// hold exactly the lines the script caused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e_support.h"

namespace tarn::control::e2e {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunResult {
    std::string output;
    int status = -1;
};

// Runs a command, bounded by `timeout`, with its standard output captured.
RunResult RunCommand(const std::string& command) {
    RunResult result;
    FILE* pipe = ::popen(("timeout 60 " + command).c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    result.status = ::pclose(pipe);
    return result;
}

TEST_F(ControlE2E, HostScriptMatchesItsExpectedOutputAndTheWire) {
    const std::string source =
        std::getenv("TARN_SOURCE_DIR") ? std::getenv("TARN_SOURCE_DIR") : ".";
    const std::string scripts = source + "/tests/e2e_control/scripts/";
    // The committed script names 127.0.6.40; this run uses an address of
    // its own in a copy of it.
    const std::string address = Address(40);
    std::string script = ReadFile(scripts + "control_session.tarn");
    const std::string committed = "127.0.6.40";
    ASSERT_NE(script.find(committed), std::string::npos);
    for (auto at = script.find(committed); at != std::string::npos;
         at = script.find(committed, at + address.size())) {
        script.replace(at, committed.size(), address);
    }
    const std::string script_path = (folder_ / "control_session.tarn").string();
    std::ofstream(script_path) << script;
    auto config = DeviceConfig(address);
    config.status.motion = 4;
    config.status.hdd_state = 1;
    auto& device = StartDevice(config);

    // Its own empty registry, so the host finds the module built beside it.
    const std::string command = "env TARN_REGISTRY='" + (folder_ / "host-registry").string() +
                                "' '" + BinDir() + "/tarn' host '" + script_path + "'";
    const RunResult run = RunCommand(command);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, ReadFile(scripts + "control_session.expected"));

    const std::string caption = std::string("SETTAGOFCAMERA 1 Gate\x03") + "2\n";
    EXPECT_EQ(Wire(), "START\nUSERLOGIN op0 pw0\n" + kPolls + "PTZUPSTART 1\n" + caption +
                          "GETTAGOFCAMERA 1\n" + kPolls + kPolls + "END\nEND\n");
    EXPECT_EQ(device.caption(1), "Gate 2");
}

}  // namespace
}  // namespace tarn::control::e2e
