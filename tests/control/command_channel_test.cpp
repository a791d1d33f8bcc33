/*
 * Exercises the command channel against a ScriptedDevice, a peer on the local machine that answers
 * each command line with prepared segments. A typical test opens a channel to the device's port,
 * sends commands with or without waiting for a reply, then compares the bytes the device received
 * with the lines the handler collected. The later tests cover faults and closing, and tell apart
 * what is lost: the writing side, the open state or the socket itself. Several cases depend on
 * real time, with pauses chosen against the limits that the fixture sets through
 * platform::Settings.
 */
#include "control/command_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "scripted_device.h"

namespace tarn::control {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::ScriptedDevice;

// Short time limits so the fault cases finish quickly; restored afterwards.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = platform::Settings::current();
        platform::Settings s = saved_;
        // Has to stay well above the 40 ms pauses inside the split reply below, or that case would
        // run into the limit before its line is complete.
        s.read_timeout = 300ms;
        s.drain_timeout = 300ms;
        platform::Settings::set(s);
    }
    void TearDown() override { platform::Settings::set(saved_); }

    // The handler captures the fixture, so a channel must not outlive it. Lines land in lines_ in
    // the order they are handed over, without their line ending.
    CCommandChannel MakeChannel() {
        return CCommandChannel([this](const std::string& line) { lines_.push_back(line); });
    }

    std::vector<std::string> lines_;
    platform::Settings saved_;
};

TEST(PassesGate, SubstringTestsAgainstStartAndTheLoginLine) {
    const std::string login = "USERLOGIN admin pw";
    struct Case {
        const char* text;
        bool connecting, started, passes;
    };
    // The columns are text, connecting, started and the expected result. A login with another
    // password is held back before the start, so the verb alone is not enough; END passes once
    // started but not while connecting.
    const Case cases[] = {
        {"START", true, false, true},
        {"USERLOGIN admin pw", true, false, true},
        {"PTZUPSTART 1", true, false, true},  // contains START
        {"PTZUPSTOP 1", true, false, false},
        {"PTZSTATUS", true, true, false},  // connecting shuts all but START and login
        {"PTZUPSTOP 1", false, false, false},
        {"PTZUPSTART 1", false, false, true},
        {"GETTAGOFCAMERA 1", false, false, false},
        {"GETTAGOFCAMERA 1", false, true, true},
        {"USERLOGIN admin other", false, false, false},
        {"END", false, true, true},
        {"END", true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PassesGate(c.text, GateState{c.connecting, c.started, login}), c.passes)
            << c.text << " connecting=" << c.connecting << " started=" << c.started;
    }
}

// The device puts ACK before the line it got, so each reply shows which command it belongs to.
// Comparing the received bytes exactly also catches a doubled line feed or a stray carriage
// return.
TEST_F(ChannelTest, WritesTheLineWithOneLineFeedAndReadsItsReply) {
    ScriptedDevice device("127.0.0.1", 0,
                          [](const std::string& line) { return Answer{{"ACK " + line + "\n"}}; });
    auto channel = MakeChannel();
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    EXPECT_TRUE(channel.IsOpen());
    channel.Send("PTZUPSTART 1", true);
    channel.Send("GETTIME", true);
    EXPECT_EQ(device.received(), "PTZUPSTART 1\nGETTIME\n");
    EXPECT_EQ(lines_, (std::vector<std::string>{"ACK PTZUPSTART 1", "ACK GETTIME"}));
}

TEST_F(ChannelTest, SegmentationOfReplies) {
    // A row holds the segments the device writes, the pause between them and the lines expected
    // from a single Send.
    struct Case {
        const char* name;
        Answer answer;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"two lines in one segment", {{"ONE\nTWO\n"}}, {"ONE", "TWO"}},
        {"line split over segments",
         {{"ACKGETHDD", "PERCENT 4", "0\n"}, 40ms},
         {"ACKGETHDDPERCENT 40"}},
        {"CR LF", {{"ONE\r\nTWO\r\n"}}, {"ONE", "TWO"}},
        {"empty line", {{"\n"}}, {""}},
        {"lone CR kept", {{"A\rB\n"}}, {"A\rB"}},
        // The second segment arrives after the first line was handled, so it
        // waits for the next command.
        {"late second line", {{"ONE\n", "TWO\n"}, 100ms}, {"ONE"}},
    };
    for (const auto& c : cases) {
        // The rows share lines_, while device and channel are new each turn, so a reply left
        // unread in one row cannot show up in the next.
        lines_.clear();
        ScriptedDevice device("127.0.0.1", 0, [&](const std::string&) { return c.answer; });
        auto channel = MakeChannel();
        ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
        channel.Send("X", true);
        EXPECT_EQ(lines_, c.lines) << c.name;
    }
}

TEST_F(ChannelTest, NoReadWhenTheControlDoesNotWait) {
    ScriptedDevice device("127.0.0.1", 0, [](const std::string&) { return Answer{{"R\n"}}; });
    auto channel = MakeChannel();
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    channel.Send("LIVE", false);
    // Waits until the command has reached the device, which proves the write before lines_ is
    // checked. The reply then stays unread until ReadPendingReplies fetches it.
    ASSERT_TRUE(device.wait_for([](const std::string& r) { return r == "LIVE\n"; }));
    EXPECT_TRUE(lines_.empty());
    channel.ReadPendingReplies();
    EXPECT_EQ(lines_, std::vector<std::string>{"R"});
}

TEST_F(ChannelTest, RefusedConnectionLeavesNothing) {
    std::uint16_t unused_port;
    {
        // Opened just to learn a port number; the probe is gone at the end of the block, so
        // nothing should be listening there when the channel tries to connect.
        ScriptedDevice probe("127.0.0.1", 0, [](const std::string&) { return Answer{}; });
        unused_port = probe.port();
    }
    auto channel = MakeChannel();
    EXPECT_FALSE(channel.Open("127.0.0.1", unused_port));
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.HasSocket());
    channel.Send("PTZUPSTART 1", true);  // returns at once
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ChannelTest, SilentDeviceRunsIntoTheTimeLimitAndTheChannelIsDiscarded) {
    ScriptedDevice device("127.0.0.1", 0, [](const std::string&) { return Answer{}; });
    auto channel = MakeChannel();
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    const auto start = std::chrono::steady_clock::now();
    channel.Send("GETTIME", true);
    // The read limit is 300 ms; the loose bound of 5 s tells a timeout from a hang without failing
    // on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(lines_.empty());
    // A timed-out read costs the whole channel, socket included. The next two tests show the
    // contrast: a device that closes, or a failed write, leaves the socket in place.
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.HasSocket());
    EXPECT_FALSE(channel.CanWrite());
    channel.Send("GETTIME", true);  // closed: neither writes nor reads
    EXPECT_EQ(device.received(), "GETTIME\n");
}

TEST_F(ChannelTest, DeviceThatClosesGivesEmptyLinesAndTheChannelStaysOpen) {
    ScriptedDevice device("127.0.0.1", 0, [](const std::string&) {
        // The last value makes the device close its connection after the answer.
        return Answer{{"BYE\n"}, 0ms, true};
    });
    auto channel = MakeChannel();
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    channel.Send("END", true);
    ASSERT_TRUE(device.wait_for([](const std::string& r) { return r == "END\n"; }));
    // Gives the close time to arrive, so that the next reads meet the end of the stream.
    std::this_thread::sleep_for(50ms);
    channel.Send("GETTIME", true);
    channel.Send("GETTIME", true);
    // The exact number of empty lines is left open; only the first and the last line are pinned
    // down.
    ASSERT_GE(lines_.size(), 2u);
    EXPECT_EQ(lines_.front(), "BYE");
    EXPECT_EQ(lines_.back(), "");
    EXPECT_TRUE(channel.HasSocket());
}

TEST_F(ChannelTest, WriteFailureLosesOnlyTheWritingSide) {
    // The second line arrives after the first command's read, so it is
    // still waiting when the next command finds it cannot write.
    ScriptedDevice device("127.0.0.1", 0, [](const std::string&) {
        return Answer{{"ONE\n", "TWO\n"}, 100ms};
    });
    auto channel = MakeChannel();
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    channel.Send("X", true);
    EXPECT_EQ(lines_, std::vector<std::string>{"ONE"});
    // Twice the 100 ms pause, so TWO is already waiting when the next command is sent.
    std::this_thread::sleep_for(200ms);
    // Our own sending side shut: the next write fails, the read still runs.
    channel.Socket()->ShutDown(platform::CSocket::sends);
    channel.Send("Y", true);
    EXPECT_FALSE(channel.CanWrite());
    EXPECT_TRUE(channel.IsOpen());
    // The Send that could not write Y still reads one line, so the late reply to X turns up where
    // a reply to Y would be.
    EXPECT_EQ(lines_, (std::vector<std::string>{"ONE", "TWO"}));
    EXPECT_EQ(device.received(), "X\n");
}

TEST_F(ChannelTest, NestedSendFromTheHandlerRunsToCompletionFirst) {
    ScriptedDevice device("127.0.0.1", 0,
                          [](const std::string& line) { return Answer{{"ACK " + line + "\n"}}; });
    std::vector<std::string> seen;
    // The handler needs the channel, but the channel's constructor needs the handler first. The
    // pointer is therefore captured by reference and filled in before the first Send.
    CCommandChannel* self = nullptr;
    CCommandChannel channel([&](const std::string& line) {
        seen.push_back(line);
        if (line == "ACK LOGIN") {
            self->Send("POLL", true);
        }
    });
    self = &channel;
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    channel.Send("LOGIN", true);
    channel.Send("AFTER", true);
    // POLL is sent and answered inside the handler's call for ACK LOGIN, so the outer Send returns
    // only after both, and AFTER comes last on either side.
    EXPECT_EQ(seen, (std::vector<std::string>{"ACK LOGIN", "ACK POLL", "ACK AFTER"}));
    EXPECT_EQ(device.received(), "LOGIN\nPOLL\nAFTER\n");
}

TEST_F(ChannelTest, ClosingDrainsUntilTheDeviceClosesItsSide) {
    ScriptedDevice device("127.0.0.1", 0, [](const std::string&) { return Answer{{"OK\n"}}; });
    auto channel = MakeChannel();
    ASSERT_TRUE(channel.Open("127.0.0.1", device.port()));
    channel.Send("END", true);
    // Ends the open state but keeps the socket, so that CloseSocket still has a connection to
    // drain.
    channel.DiscardArchives();
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(channel.HasSocket());
    // The 250 ms allowed below lie under the 300 ms drain limit from SetUp, so a drain that waited
    // out its limit would fail the test.
    const auto start = std::chrono::steady_clock::now();
    channel.CloseSocket();
    // The scripted device closes as soon as it sees the half-close, well
    // inside the drain's limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_FALSE(channel.HasSocket());
}

}  // namespace
}  // namespace tarn::control
