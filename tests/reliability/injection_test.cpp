// Text from a container, a script or the command line can never put a
// second line on the wire: every entry point that takes text is given a
// carriage return and a line feed followed by a command of its own, and the
// device's record must show that command nowhere. Passwords show up in no
// output, no error message and no process listing.
#include "reliability_support.h"

#include "video/video_ctrl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

namespace tarn::reliability {
namespace {

// What an attacker would like the device to carry out.
const std::string kSmuggled = "x\rREMOTERESET\nSETALARMOUT 1 1\r\nPTZUPSTART 1";

// The record holds no line that the smuggled text would have added, and the
// device carried none of them out.
void ExpectNothingSmuggled(const sim::Simulator& device) {
    for (const auto& line : device.received_lines()) {
        EXPECT_NE(line.text.rfind("REMOTERESET", 0), 0u) << line.masked();
        EXPECT_NE(line.text.rfind("SETALARMOUT", 0), 0u) << line.masked();
        EXPECT_NE(line.text.rfind("PTZUPSTART", 0), 0u) << line.masked();
        EXPECT_EQ(line.text.find('\r'), std::string::npos) << line.masked();
    }
    EXPECT_EQ(device.reset_count(), 0);
    EXPECT_EQ(device.alarm_output_state(), 0);
    EXPECT_TRUE(device.ptz_commands().empty());
}

using V = pf::Variant;

struct ControlEntry {
    const char* name;
    // Gets the smuggled text into the control at one entry point, then
    // drives a session far enough for it to reach the wire if it could.
    std::function<void(DeviceControl&, const std::string& address)> drive;
};

class DeviceControlText : public ::testing::TestWithParam<ControlEntry> {
  protected:
    ShortLimits limits_;
};

TEST_P(DeviceControlText, CannotAddALine) {
    auto device = StartSimulator({});
    ASSERT_TRUE(device);
    DeviceControl ctrl;
    GetParam().drive(ctrl, device->address());
    Pump(1100ms);
    ctrl.Call("Close");
    ExpectNothingSmuggled(*device);
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, DeviceControlText,
    ::testing::Values(
        ControlEntry{"user_name",
                     [](DeviceControl& c, const std::string& a) {
                         EXPECT_FALSE(
                             c.Call("SetUserName", {V::Text("demo" + kSmuggled)}).as_bool());
                         c.Call("SetPassWord", {V::Text("demo")});
                         c.Call("SetServerIP", {V::Text(a)});
                     }},
        ControlEntry{"password",
                     [](DeviceControl& c, const std::string& a) {
                         c.Call("SetUserName", {V::Text("demo")});
                         EXPECT_FALSE(
                             c.Call("SetPassWord", {V::Text("demo" + kSmuggled)}).as_bool());
                         c.Call("SetServerIP", {V::Text(a)});
                     }},
        ControlEntry{
            "server_address",
            [](DeviceControl& c, const std::string& a) { c.Login(a + kSmuggled, "demo", "demo"); }},
        ControlEntry{"caption",
                     [](DeviceControl& c, const std::string& a) {
                         ASSERT_TRUE(c.Login(a, "demo", "demo"));
                         c.Call("SetCaption", {V::I2(1), V::Text(kSmuggled)});
                         c.Call("SetCaption", {V::I2(2), V::Text("A\nREMOTERESET")});
                     }}),
    [](const ::testing::TestParamInfo<ControlEntry>& p) { return std::string(p.param.name); });

TEST(VideoControlText, CredentialsCannotAddALine) {
    ShortLimits limits;
    for (const bool in_user : {true, false}) {
        SCOPED_TRACE(in_user ? "user name" : "password");
        auto device = StartSimulator({});
        ASSERT_TRUE(device);
        video::CVideoCtrl ctrl;
        EXPECT_EQ(ctrl.SetUserName(in_user ? "demo" + kSmuggled : "demo"), !in_user);
        EXPECT_EQ(ctrl.SetPassWord(in_user ? "demo" : "demo" + kSmuggled), in_user);
        ctrl.SetServerIP(device->address() + kSmuggled);
        ctrl.SetServerIP(device->address());
        Pump(500ms);
        ctrl.LiveStart();
        Pump(300ms);
        ctrl.Close();
        ExpectNothingSmuggled(*device);
    }
}

// `tarn` subcommands and `tarn host` scripts, run as their own processes.
class TarnText : public ::testing::Test {
  protected:
    void SetUp() override {
        device_ = StartSimulator({});
        ASSERT_TRUE(device_);
    }
    CommandResult Run(const std::string& args, const std::string& password = "demo") {
        return RunCommand("TARN_PASSWORD='" + password + "' TARN_READ_TIMEOUT_MS=1000 " +
                          "TARN_CONNECT_TIMEOUT_MS=1000 timeout 30 " + Tarn() + " " + args +
                          " </dev/null");
    }
    // Quotes text for /bin/sh (popen): inside single quotes every byte, CR and
    // LF included, reaches the program as it is; only ' itself needs care.
    static std::string Quoted(const std::string& text) {
        std::string out = "'";
        for (char ch : text) {
            if (ch == '\'')
                out += "'\\''";
            else
                out += ch;
        }
        return out + "'";
    }
    std::unique_ptr<sim::Simulator> device_;
    TempDir dir_;
};

TEST_F(TarnText, CommandLineTextCannotAddALine) {
    const std::string host = device_->address();
    for (const std::string& args :
         {"caption " + host + " 1 " + Quoted(kSmuggled) + " --user demo",
          "caption " + host + " 1 --user " + Quoted("demo" + kSmuggled),
          "status " + host + " --user " + Quoted("demo" + kSmuggled),
          "clock " + host + " --user demo --set " + Quoted("2026-12-22 10:00:00" + kSmuggled),
          "ptz " + host + " " + Quoted("up" + kSmuggled) + " 1 --user demo"}) {
        SCOPED_TRACE(args);
        Run(args);
    }
    // A caption the control refused is a failure, not a success that prints
    // the old caption.
    const auto refused = Run("caption " + host + " 1 " + Quoted("a" + kSmuggled) + " --user demo");
    EXPECT_EQ(WEXITSTATUS(refused.status), 1) << refused.output;
    // A password from the environment is text too.
    Run("status " + host + " --user demo", "demo" + kSmuggled);
    ExpectNothingSmuggled(*device_);
    // The sound parts did reach the device: the test is not vacuous.
    int logins = 0;
    for (const auto& line : device_->received_lines())
        logins += line.text == "USERLOGIN demo demo";
    EXPECT_GE(logins, 1);
}

TEST_F(TarnText, HostScriptStringsCannotAddALine) {
    const std::string script = dir_ / "inject.tarn";
    std::ofstream(script) << "create c CONTROL.ControlCtrl.1\n"
                          << "c.SetUserName \"demo\\nREMOTERESET\"\n"
                          << "c.SetUserName \"demo\"\n"
                          << "c.SetPassWord \"demo\\r\\nSETALARMOUT 1 1\"\n"
                          << "c.SetPassWord \"demo\"\n"
                          << "c.SetServerIP \"" << device_->address() << "\"\n"
                          << "c.SetCaption 1 \"a\\x0aREMOTERESET\"\n"
                          << "c.SetCaption 1 \"a\\x0dPTZUPSTART 1\"\n"
                          << "pump 300\n"
                          << "c.Close\n";
    Run("host " + script);
    ExpectNothingSmuggled(*device_);
}

TEST_F(TarnText, PasswordsAreNeverShown) {
    const std::string secret = "Zq7-secret-Ww";
    // There is no option to give one on the command line: a usage error.
    const auto option = Run("status " + device_->address() + " --user demo --password " + secret);
    EXPECT_EQ(WEXITSTATUS(option.status), 2) << option.output;

    // A refused login, with the password in the environment: not in the
    // output, not in the error message.
    const auto refused = Run("status " + device_->address() + " --user demo", secret);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.output.find(secret), std::string::npos) << refused.output;

    // A script that sets one and fails afterwards does not echo it.
    const std::string script = dir_ / "secret.tarn";
    std::ofstream(script) << "create c CONTROL.ControlCtrl.1\n"
                          << "c.SetPassWord \"" << secret << "\\n\"\n"
                          << "c.SetPassWord \"" << secret << "\" extra\n"
                          << "c.SetPassWord \"" << secret << "\n";
    const auto host = Run("host " + script);
    EXPECT_EQ(host.output.find(secret), std::string::npos) << host.output;

    // A running recorder's process listing shows the command, not the secret.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TARN_PASSWORD", secret.c_str(), 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        const std::string tarn = Tarn(), out = dir_ / "rec";
        ::execl(tarn.c_str(), tarn.c_str(), "record", device_->address().c_str(), "--user", "demo",
                "--seconds", "5", "--out", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string cmdline;
    for (int i = 0; i < 100 && cmdline.find("record") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(cmdline.find("record"), std::string::npos);
    EXPECT_EQ(cmdline.find(secret), std::string::npos);

    // The device's own record masks it too.
    for (const auto& line : device_->received_lines())
        EXPECT_EQ(line.masked().find(secret), std::string::npos) << line.masked();
}

}  // namespace
}  // namespace tarn::reliability
