// `tarn sim` as a user runs it: help, what it prints, login, Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "sim_process.h"
#include "wire_client.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

TEST(TarnSim, HelpDocumentsEveryOption) {
    // With --help the program ends by itself, so stop gets 0 in place of a signal and has only to
    // collect the exit status.
    SimProcess p({"--help"}, {});
    ASSERT_EQ(p.stop(0, 5s), 0);
    std::string help = p.read("out");
    for (const char* option : {"--address",
                               "--port",
                               "--accounts",
                               "--no-demo-account",
                               "--demo-user",
                               "--demo-level",
                               "--camera",
                               "--fps",
                               "--scenario",
                               "--quiet",
                               "--duration",
                               "--silence",
                               "--garbage",
                               "--split-replies",
                               "--split-frames",
                               "--split-pause-us",
                               "--close-after-lines",
                               "--close-frame-mid",
                               "--junk",
                               "--refuse-frames",
                               "--never-accept-frames",
                               "--no-ackstart",
                               "--delay-ms",
                               "TARN_SIM_DEMO_PASSWORD"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(TarnSim, PrintsWhereItListensAndWhoMayLogInButNoPasswordAndStopsOnCtrlC) {
    // The process id in the name keeps test runs that overlap from sharing one file.
    std::filesystem::path accounts =
        std::filesystem::temp_directory_path() / ("simtest-accounts-" + std::to_string(::getpid()));
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the simulator reads it.
    std::ofstream(accounts) << "operator 1 op secret\n";
    for (int sig : {SIGINT, SIGTERM}) {
        // Port 0 lets the system pick a free port, and p.port() then yields the real one. A fixed
        // number could clash with another process.
        SimProcess p({"--address", "127.83.4.1", "--port", "0", "--accounts", accounts.string()},
                     {"TARN_SIM_DEMO_PASSWORD=hunter22"});
        std::uint16_t port = p.port();
        ASSERT_NE(port, 0) << p.read("out") << p.read("err");
        Connection c;
        ASSERT_TRUE(c.open("127.83.4.1", port));
        EXPECT_EQ(c.command("START").value_or("").rfind("ACKSTART ", 0), 0u);
        // The password comes from the environment variable, not from an option. It replaces the
        // default, which is why "demo demo" is refused with level 3 below.
        EXPECT_EQ(c.command("USERLOGIN demo hunter22").value_or(""), "ACKUSERLOGIN 0");
        EXPECT_EQ(c.command("USERLOGIN operator op secret").value_or(""), "ACKUSERLOGIN 1");
        EXPECT_EQ(c.command("USERLOGIN demo demo").value_or(""), "ACKUSERLOGIN 3");
        EXPECT_EQ(p.stop(sig), 0);
        // Output is read after the process has ended, so lines written during shutdown are
        // searched for passwords too.
        std::string out = p.read("out"), err = p.read("err");
        EXPECT_NE(out.find("demo (level 0)"), std::string::npos) << out;
        EXPECT_NE(out.find("operator (level 1)"), std::string::npos) << out;
        EXPECT_NE(err.find("USERLOGIN demo ***"), std::string::npos) << err;
        // Only the two accepted passwords can be searched for. The refused one, "demo", is also
        // the user name and appears in the output by right.
        for (const char* secret : {"hunter22", "op secret"}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(err.find(secret), std::string::npos) << secret;
        }
    }
    std::filesystem::remove(accounts);
}

TEST(TarnSim, RejectsBadSettingsWithAMessage) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--camera", "2:mpeg:704x576"},
                                          std::vector<std::string>{"--camera", "x"},
                                          std::vector<std::string>{"--address", "10.1.2.3"}}) {
        // The limited duration makes a simulator that wrongly accepts the setting end by itself.
        // It would then fail the status check below instead of running on until stopped.
        args.insert(args.end(), {"--port", "0", "--duration", "1"});
        SimProcess p(args, {});
        int status = p.stop(0, 5s);
        EXPECT_NE(status, 0) << args[0] << " " << args[1];
        EXPECT_NE(p.read("err").find("tarn sim:"), std::string::npos);
    }
}

}  // namespace
}  // namespace simtest
