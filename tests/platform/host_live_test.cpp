// The script host driving the kit's real controls against the real
// simulator on an address of 127.0.8.0/24, creating them from the modules built beside the
// tests (no registration step).
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "host/script_host.h"
#include "sim/simulator.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class HostLive : public ::testing::Test {
  protected:
    tarn::platform::Settings saved = tarn::platform::Settings::current();
    fs::path dir = fs::temp_directory_path() / ("tarn-host-live-" + std::to_string(::getpid()));
    fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    std::unique_ptr<tarn::sim::Simulator> device;
    std::string address;
    std::ostringstream out;
    std::unique_ptr<tarn::host::ScriptHost> host;

    void SetUp() override {
        fs::create_directories(dir);
        tarn::platform::Settings s = saved;
        s.registry_path = (dir / "registry").string();  // empty: creation falls back to bin
        s.read_timeout = 2000ms;
        s.drain_timeout = 1000ms;
        tarn::platform::Settings::set(s);
        tarn::sim::SimulatorConfig config;
        config.demo_account = false;
        config.accounts = {{"op", "secret", 0}};
        // Port 1600 on an address of 127.0.8.0/24 that no other test holds now.
        for (int n = 1; n < 250 && !device; ++n) {
            config.address = "127.0.8." + std::to_string(n);
            auto d = std::make_unique<tarn::sim::Simulator>(config);
            try {
                d->start();
                device = std::move(d);
            } catch (const std::exception&) {
            }
        }
        ASSERT_TRUE(device) << "no free address in 127.0.8.0/24";
        address = device->address();
        tarn::host::HostOptions options;
        options.fallback_dirs = {bin.string()};
        host = std::make_unique<tarn::host::ScriptHost>(out, options);
    }
    void TearDown() override {
        host.reset();
        device.reset();
        tarn::platform::Settings::set(saved);
        fs::remove_all(dir);
    }
    // Runs one statement and returns what it printed.
    std::string run(const std::string& line) {
        out.str("");
        host->run_line(line);
        return out.str();
    }
};

TEST_F(HostLive, ControlsLogInStreamAndRaiseEventsThroughScripts) {
    if (!fs::exists(bin / "libtarncontrol.so") || !fs::exists(bin / "libtarnvideo.so"))
        GTEST_SKIP() << "the control modules are not in this build";
    EXPECT_EQ(run("create c CONTROL.ControlCtrl.1"), "ok\n");
    EXPECT_EQ(run("create v VIDEO.VideoCtrl.1"), "ok\n");
    EXPECT_EQ(run("c.SetUserName op"), "true\n");
    EXPECT_EQ(run("c.SetPassWord \"secret\""), "true\n");
    EXPECT_EQ(run("c.SetServerIP " + address), "true\n");
    EXPECT_EQ(run("c.GetLoginLevel"), "0\n");

    device->update_status([](tarn::sim::DeviceStatus& s) { s.motion = 5; });
    std::string pumped;
    for (int i = 0; i < 25 && pumped.find("event c.MotionStatusChange 5\n") == std::string::npos;
         ++i)
        pumped += run("pump 200");  // the next poll, once a second, brings it
    EXPECT_NE(pumped.find("event c.MotionStatusChange 5\n"), std::string::npos) << pumped;

    EXPECT_EQ(run("v.SetUserName op"), "true\n");
    EXPECT_EQ(run("v.SetPassWord secret"), "true\n");
    EXPECT_EQ(run("v.Setcamera 1"), "true\n");
    EXPECT_EQ(run("v.SetServerIP " + address), "true\n");
    EXPECT_EQ(run("v.LiveStart"), "true\n");
    EXPECT_EQ(run("v.GetAckstr = \"mine\""), "error: GetAckstr: property cannot be set\n");
    EXPECT_EQ(run("resize v 176 144"), "ok\n");
    const std::string shot = (dir / "live.png").string();
    // Grey levels of the window as ffmpeg reads the screenshot back.
    auto levels_in_shot = [&] {
        std::set<int> levels;
        FILE* raw = ::popen(
            ("ffmpeg -v error -i '" + shot + "' -f rawvideo -pix_fmt gray - 2>/dev/null").c_str(),
            "r");
        if (!raw)
            return levels;
        for (int c; (c = std::fgetc(raw)) != EOF;)
            levels.insert(c);
        ::pclose(raw);
        return levels;
    };
    // Pump until a live picture shows (bounded), taking a screenshot each time.
    std::size_t levels = 0;
    for (int i = 0; i < 20 && levels <= 10; ++i) {
        const std::string more = run("pump 250");  // may hold more motion events
        EXPECT_EQ(more.substr(more.size() - 3), "ok\n");
        EXPECT_EQ(run("screenshot v " + shot), "ok\n");
        levels = levels_in_shot().size();
    }
    EXPECT_GT(levels, 10u) << "the window holds a picture, not an empty background";
    EXPECT_EQ(run("c.Close"), "true\n");
    EXPECT_EQ(run("v.Close"), "true\n");

    // ffprobe reads the window's picture at the window's size; the device saw
    // both logins and the live-on line.
    FILE* p = ::popen(
        ("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + shot + "'").c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), "176,144\n");
    int logins = 0;
    bool live_on = false;
    for (const auto& l : device->received_lines()) {
        logins += l.text == "USERLOGIN op secret";
        live_on |= l.text == "SETCAMERA 1 ID 0 CAMERA 1 ANIMATION 1";
    }
    EXPECT_EQ(logins, 2);
    EXPECT_TRUE(live_on);
}

}  // namespace
