// CControlCtrl against a scripted device on loopback: login and session,
// the cache and its events, closing, the gate, and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "control/control_ctrl.h"
#include "control_test_support.h"
#include "platform/event_loop.h"
#include "platform/settings.h"
#include "scripted_device.h"

namespace tarn::control {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::DeviceState;
using testing::Ev;
using testing::FiredEvent;
using testing::RecordingSite;
using testing::ScriptedDevice;
using testing::StandardAnswer;
using testing::TestAddress;

// The status queries in the order the control writes them, once within an accepted login and again
// on a tick. Tests compare the whole wire text, so the order here matters.
const std::string kPolls =
    "PTZSTATUS\nGETALARMOUTSTATE\nGETFRAMESTATUS\nGETHDDPERCENT\nCHECKHDDSTATE\n";

// A device answering as DeviceState says; the state may change while the
// control runs (guarded, the device answers on its own thread).
class Device {
  public:
    explicit Device(const std::string& address)
        : device_(address, kCommandPort, [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              // The count is taken while the login line is being answered, which lets a test tell
              // whether the data connection was already there at that moment.
              if (line.rfind("USERLOGIN", 0) == 0) {
                  data_connections_at_login_ = device_.data_connections();
              }
              return Answer{{StandardAnswer(line, state_, device_.data_port())}};
          }) {}
    // The change runs under the same lock as the answers, so a reply shows the state either wholly
    // before or wholly after it.
    template <class F>
    void Change(F&& change) {
        std::lock_guard lock(mutex_);
        change(state_);
    }
    int data_connections_at_login() {
        std::lock_guard lock(mutex_);
        return data_connections_at_login_;
    }
    ScriptedDevice& wire() { return device_; }

  private:
    std::mutex mutex_;
    DeviceState state_;
    // Stays -1 until a login line arrives, which keeps "no login" apart from "login with no data
    // connection".
    int data_connections_at_login_ = -1;
    // Declared last on purpose: its thread uses the members above, so they must exist before it
    // starts. On destruction it goes first and joins the thread while they are still alive.
    ScriptedDevice device_;
};

class ControlTest : public ::testing::Test {
  protected:
    // Short timeouts keep the tests with a silent device quick. The settings are shared beyond
    // this fixture, so the old ones are kept for TearDown to put back.
    void SetUp() override {
        saved_ = platform::Settings::current();
        platform::Settings s = saved_;
        s.read_timeout = 400ms;
        s.drain_timeout = 400ms;
        s.connect_timeout = 1000ms;
        platform::Settings::set(s);
        ctrl_.SetSite(&site_);
    }
    void TearDown() override { platform::Settings::set(saved_); }

    // Name and password go first because SetServerIP connects and logs in before it returns. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    void Login(const std::string& address) {
        ASSERT_TRUE(ctrl_.SetUserName("operator"));
        ASSERT_TRUE(ctrl_.SetPassWord("s3cret"));
        ASSERT_TRUE(ctrl_.SetServerIP(address));
    }
    void Pump(std::chrono::milliseconds ms) { platform::EventLoop::current().run_for(ms); }
    // Runs the loop until `count` events have come (bounded, so a loaded
    // machine delays the ticks without failing the test); returns how long.
    std::chrono::steady_clock::duration PumpUntilEvents(std::size_t count) {
        const auto start = std::chrono::steady_clock::now();
        // The test is "at least", since one tick can fire several events and take the total past
        // the count.
        platform::EventLoop::current().run_until([&] { return site_.events.size() >= count; },
                                                 8000ms);
        return std::chrono::steady_clock::now() - start;
    }

    platform::Settings saved_;
    RecordingSite site_;
    // Declared after site_, so it is destroyed first and its site pointer stays valid until then.
    CControlCtrl ctrl_;
};

TEST_F(ControlTest, LoginLevelsDecideWhetherPollingStarts) {
    struct Case {
        int n;
        std::string reply;
        std::int16_t level;
        bool polls;
    };
    // Levels -1, 0 and 2 start the polling, 3 and 7 do not. A reply without a number counts as
    // level 0 and so polls too.
    const Case cases[] = {
        {10, "ACKUSERLOGIN 0", 0, true},   {11, "ACKUSERLOGIN 2", 2, true},
        {12, "ACKUSERLOGIN -1", -1, true}, {13, "ACKUSERLOGIN 3", 3, false},
        {14, "ACKUSERLOGIN", 0, true},     {15, "ACKUSERLOGIN 7", 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string address = TestAddress(c.n);
        ScriptedDevice device(address, kCommandPort, [&](const std::string& line) {
            if (line.rfind("USERLOGIN", 0) == 0) {
                return Answer{{c.reply + "\n"}};
            }
            // The data port is given as 0 here; the expected lines show that the login goes on
            // regardless.
            return Answer{{StandardAnswer(line, {}, 0)}};
        });
        CControlCtrl ctrl;
        ctrl.SetUserName("operator");
        ctrl.SetPassWord("s3cret");
        ASSERT_TRUE(ctrl.SetServerIP(address));
        EXPECT_EQ(ctrl.GetLoginLevel(), c.level);
        const std::string login = "START\nUSERLOGIN operator s3cret\n";
        EXPECT_EQ(device.received(), c.polls ? login + kPolls : login);
        // The timer runs only after an accepted login.
        const std::string after_tick = c.polls ? login + kPolls + kPolls : login;
        // With polling, the wait ends as soon as the first tick's lines are complete. Without it
        // the condition stays false, so the loop runs the full 1300 ms, longer than the one-second
        // tick, and would catch an unwanted poll.
        platform::EventLoop::current().run_until(
            [&] { return c.polls && device.received() == after_tick; }, 1300ms);
        EXPECT_EQ(device.received(), after_tick);
        ctrl.Close();
    }
}

TEST_F(ControlTest, AckStartOpensTheDataConnectionBeforeTheLoginLine) {
    Device device(TestAddress(20));
    Login(TestAddress(20));
    EXPECT_EQ(device.data_connections_at_login(), 1);
    ctrl_.Close();
    // The device notices the close on its own thread, some time after Close returns, so the count
    // has to be waited for.
    EXPECT_TRUE(device.wire().wait_for(
        [&](const std::string&) { return device.wire().data_closed_by_peer() == 1; }));
}

TEST_F(ControlTest, StatusQueriesReturnTheCacheOfEachReply) {
    Device device(TestAddress(21));
    // Set before the login, because the polls made during the login fill the cache. The numbers
    // within a reply differ, so swapped fields would show.
    device.Change([](DeviceState& s) {
        s.ptz = "ACKPTZSTATUS 16 3";
        s.alarm = "ACKGETALARMOUTSTATE 4 9";
        s.frame = "ACKGETFRAMESTATUS 5 6 7";
        s.hdd_percent = "ACKGETHDDPERCENT 73";
        s.hdd_state = "ACKCHECKHDDSTATE 2";
    });
    // Before any login every query gives 0 and the texts are empty.
    EXPECT_EQ(ctrl_.GetHddState(), 0);
    EXPECT_EQ(ctrl_.GetHDDUsagePercentage(), 0);
    EXPECT_EQ(ctrl_.GetCaption(1), "");
    EXPECT_EQ(ctrl_.GetTime(), "");
    Login(TestAddress(21));
    // Replies are read by position: "16 3" gives capacity 16 and camera 3, and "5 6 7" below gives
    // DI 5, motion 6 and video loss 7.
    EXPECT_EQ(ctrl_.GetPTZCapacity(), 16);
    EXPECT_EQ(ctrl_.GetPTZCamera(), 3);
    EXPECT_EQ(ctrl_.GetDO(), 4);
    EXPECT_EQ(ctrl_.GetDOState(), 9);
    EXPECT_EQ(ctrl_.GetDIState(), 5);
    EXPECT_EQ(ctrl_.GetMotionState(), 6);
    EXPECT_EQ(ctrl_.GetVideoLossState(), 7);
    EXPECT_EQ(ctrl_.GetHDDUsagePercentage(), 73);
    EXPECT_EQ(ctrl_.GetHddState(), 2);
    // Caption and time are not among the polls; these calls send their own query and return the
    // text of the reply.
    EXPECT_EQ(ctrl_.GetCaption(1), "Gate 2");
    EXPECT_EQ(ctrl_.GetTime(), "2002/11/28 09:05:00");
    ctrl_.Close();
}

TEST_F(ControlTest, EventsFireEverySecondWhileNonZeroInOrderAndHddFullOutlivesClose) {
    Device device(TestAddress(22));
    device.Change([](DeviceState& s) {
        s.frame = "ACKGETFRAMESTATUS 0 4 0";
        s.hdd_state = "ACKCHECKHDDSTATE 1";
    });
    Login(TestAddress(22));
    EXPECT_TRUE(site_.events.empty());  // events come from ticks only
    // Two ticks, a second apart, the same values each time.
    EXPECT_GE(PumpUntilEvents(4), 1900ms);
    const std::vector<FiredEvent> two_ticks = {Ev("MotionStatusChange", 4), Ev("HDDFull"),
                                               Ev("MotionStatusChange", 4), Ev("HDDFull")};
    EXPECT_EQ(site_.events, two_ticks);

    // All four, in their order, from the tick's own polls.
    device.Change([](DeviceState& s) { s.frame = "ACKGETFRAMESTATUS 8 9 10"; });
    // The loop does not run between the change and this clear, so no tick with the old values can
    // slip into the list.
    site_.events.clear();
    PumpUntilEvents(4);
    // The events do not follow the order of the reply: "8 9 10" holds DI, motion, video loss, but
    // motion (9) fires before DI (8).
    EXPECT_EQ(site_.events,
              (std::vector<FiredEvent>{Ev("MotionStatusChange", 9), Ev("DIStatusChange", 8),
                                       Ev("VLossStatusChange", 10), Ev("HDDFull")}));
    // Back to 0: those events simply stop.
    device.Change([](DeviceState& s) { s.frame = "ACKGETFRAMESTATUS 0 0 0"; });
    site_.events.clear();
    // One event is enough to wait for: HDDFull comes last in a tick, so a wrongly fired status
    // event would already be in the list before it.
    PumpUntilEvents(1);
    EXPECT_EQ(site_.events, std::vector<FiredEvent>{Ev("HDDFull")});

    // After Close: no polls, the disk state stays 1, so HDDFull goes on.
    device.Change([](DeviceState& s) { s.frame = "ACKGETFRAMESTATUS 1 1 1"; });
    ctrl_.Close();
    // Taken after Close, so it includes the END lines; whatever a later tick wrote would make the
    // final comparison fail.
    const std::string wire = device.wire().received();
    site_.events.clear();
    PumpUntilEvents(2);
    EXPECT_EQ(site_.events, (std::vector<FiredEvent>{Ev("HDDFull"), Ev("HDDFull")}));
    EXPECT_EQ(device.wire().received(), wire);
}

TEST_F(ControlTest, CloseWritesEndTwiceApartAndResetsPartOfTheCache) {
    Device device(TestAddress(23));
    device.Change([](DeviceState& s) {
        s.frame = "ACKGETFRAMESTATUS 5 6 7";
        s.hdd_state = "ACKCHECKHDDSTATE 2";
    });
    Login(TestAddress(23));
    EXPECT_EQ(ctrl_.GetCaption(2), "Gate 2");
    EXPECT_EQ(ctrl_.GetTime(), "2002/11/28 09:05:00");
    // With this many lines before Close, the two END lines have the indexes before and before + 1.
    const std::size_t before = device.wire().line_times().size();
    EXPECT_TRUE(ctrl_.Close());
    const std::string wire = device.wire().received();
    // Guards the substr below, where a shorter text would make size() - 8 wrap around. The 8 bytes
    // are two times "END\n".
    ASSERT_GE(wire.size(), 8u);
    EXPECT_EQ(wire.substr(wire.size() - 8), "END\nEND\n");
    const auto times = device.wire().line_times();
    ASSERT_EQ(times.size(), before + 2);
    // The times are taken by the device when it handles a line, so this measures the pause as seen
    // on the wire.
    EXPECT_GE(times[before + 1] - times[before], 100ms);

    // Level 3 also stands for "not logged in" after a refused connection.
    EXPECT_EQ(ctrl_.GetLoginLevel(), 3);
    EXPECT_EQ(ctrl_.GetDIState(), 0);
    EXPECT_EQ(ctrl_.GetMotionState(), 0);
    EXPECT_EQ(ctrl_.GetVideoLossState(), 0);
    EXPECT_EQ(ctrl_.GetDO(), 0);
    EXPECT_EQ(ctrl_.GetDOState(), 0);
    EXPECT_EQ(ctrl_.GetPTZCamera(), 0);
    EXPECT_EQ(ctrl_.GetPTZCapacity(), 0);
    // Both disk values survive Close. This test never sets the percentage, so 40 comes from the
    // default DeviceState.
    EXPECT_EQ(ctrl_.GetHDDUsagePercentage(), 40);
    EXPECT_EQ(ctrl_.GetHddState(), 2);
    // The caption and time caches stay; the closed channel writes nothing.
    EXPECT_EQ(ctrl_.GetCaption(2), "Gate 2");
    EXPECT_EQ(ctrl_.GetTime(), "2002/11/28 09:05:00");
    // The call reports success although the channel is closed and nothing is sent.
    EXPECT_TRUE(ctrl_.RemoteReset());
    EXPECT_EQ(device.wire().received(), wire);
}

TEST_F(ControlTest, SetServerIPOnALoggedInControlReconnectsWithoutEnd) {
    Device device(TestAddress(24));
    Login(TestAddress(24));
    ASSERT_TRUE(ctrl_.SetServerIP(TestAddress(24)));
    const std::string login = "START\nUSERLOGIN operator s3cret\n" + kPolls;
    // received() runs on across connections, so two login sequences back to back prove that no END
    // was written between them.
    EXPECT_EQ(device.wire().received(), login + login);
    EXPECT_EQ(device.wire().command_connections(), 2);
    EXPECT_EQ(device.wire().data_connections(), 2);
    // The first data connection must be closed by the reconnect; the second is still in use at
    // this point.
    EXPECT_GE(device.wire().data_closed_by_peer(), 1);
    EXPECT_EQ(ctrl_.GetLoginLevel(), 0);
    ctrl_.Close();
}

TEST_F(ControlTest, RefusedConnectionThenALaterSetServerIPIsAccepted) {
    // Nothing listens on this address yet, so the connection is refused; the device is created
    // further down.
    EXPECT_FALSE(ctrl_.SetServerIP(TestAddress(25)));
    EXPECT_EQ(ctrl_.GetLoginLevel(), 3);
    EXPECT_TRUE(ctrl_.PTZControl(0, 1, -1));  // nothing to write to
    Device device(TestAddress(25));
    Login(TestAddress(25));
    EXPECT_EQ(ctrl_.GetLoginLevel(), 0);
    ctrl_.Close();
}

TEST_F(ControlTest, CaptionSpacesTravelAsByteThreeBothWays) {
    Device device(TestAddress(26));
    Login(TestAddress(26));
    EXPECT_TRUE(ctrl_.SetCaption(1, "Gate 2"));
    // The device answers from its fixed state and does not store what was set, so the wire check
    // below is what proves the SetCaption line.
    EXPECT_EQ(ctrl_.GetCaption(1), "Gate 2");  // the device answers "Gate\x03" "2"
    const std::string wire = device.wire().received();
    EXPECT_NE(wire.find(std::string("SETTAGOFCAMERA 1 Gate\x03"
                                    "2\nGETTAGOFCAMERA 1\n")),
              std::string::npos);
    ctrl_.Close();
}

TEST_F(ControlTest, TextThatWouldEndTheLineIsRefused) {
    Device device(TestAddress(27));
    Login(TestAddress(27));
    // A refused text returns false and leaves the stored value alone. The level and the connection
    // are not affected either, so the test can go on with the same control.
    EXPECT_FALSE(ctrl_.SetPassWord("x\nREMOTERESET"));
    EXPECT_FALSE(ctrl_.SetUserName("admin\r"));
    EXPECT_FALSE(ctrl_.SetCaption(1, "a\nREMOTERESET"));
    EXPECT_FALSE(ctrl_.SetCaption(1, "a\rb"));
    // The credentials stay as they were: a new login uses them unchanged.
    ASSERT_TRUE(ctrl_.SetServerIP(TestAddress(27)));
    const std::string wire = device.wire().received();
    EXPECT_EQ(wire.find("REMOTERESET"), std::string::npos);
    EXPECT_EQ(wire.find("SETTAGOFCAMERA"), std::string::npos);
    EXPECT_NE(wire.rfind("USERLOGIN operator s3cret\n"), std::string::npos);
    ctrl_.Close();
}

TEST_F(ControlTest, WithoutAckStartOnlyStartAndTheLoginPassTheGate) {
    ScriptedDevice device(TestAddress(28), kCommandPort, [](const std::string& line) {
        return Answer{{line == "START" ? "BUSY\n" : "OK\n"}};
    });
    // SetServerIP returns true although neither reply was an ACK, so its result does not tell
    // whether the login was accepted.
    Login(TestAddress(28));  // the login line still passes: it is the login line
    EXPECT_FALSE(ctrl_.SetServerIP(TestAddress(28)));  // still connecting
    ctrl_.PTZControl(1, 1, -1);                        // PTZUPSTOP: stopped
    ctrl_.PTZControl(0, 1, -1);                        // PTZUPSTART: passes
    ctrl_.GetTime();                                   // stopped
    // Of the three calls after the login, only PTZUPSTART reaches the device; PTZUPSTOP and the
    // time query leave no trace.
    EXPECT_EQ(device.received(), "START\nUSERLOGIN operator s3cret\nPTZUPSTART 1\n");
}

TEST_F(ControlTest, UnknownPtzActionWritesNothing) {
    Device device(TestAddress(29));
    Login(TestAddress(29));
    const std::string wire = device.wire().received();
    // An unknown action still returns true; only the unchanged wire text shows that it was
    // dropped.
    EXPECT_TRUE(ctrl_.PTZControl(30, 1, -1));
    EXPECT_TRUE(ctrl_.PTZControl(-1, 1, 2));
    EXPECT_EQ(device.wire().received(), wire);
    ctrl_.Close();
}

TEST_F(ControlTest, SilentDeviceReleasesTheThreadAndDiscardsTheChannel) {
    ScriptedDevice device(TestAddress(30), kCommandPort, [](const std::string& line) {
        if (line == "START") {
            return Answer{{"ACKSTART 0\n"}};
        }
        if (line.rfind("USERLOGIN", 0) == 0) {
            return Answer{{"ACKUSERLOGIN 0\n"}};
        }
        // An empty answer sends nothing and leaves the connection open, so the control gets out of
        // its read only through the 400 ms read timeout.
        return Answer{};  // silent from the first poll on
    });
    const auto start = std::chrono::steady_clock::now();
    Login(TestAddress(30));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(ctrl_.GetLoginLevel(), 0);  // the level stays
    const std::string wire = device.received();
    // Only the first of the five polls is written: once its reply times out the channel is given
    // up, and the other four are not sent.
    EXPECT_EQ(wire, "START\nUSERLOGIN operator s3cret\nPTZSTATUS\n");
    // Ticks still run; they find the channel closed and write nothing.
    Pump(1200ms);
    EXPECT_EQ(device.received(), wire);
    EXPECT_TRUE(ctrl_.Close());
}

TEST_F(ControlTest, GarbageAndDeviceClosingChangeNoCachedValue) {
    // Atomic because the test sets them while the script reads them on the device's thread. They
    // are declared before the device so that they outlive that thread; state needs no lock, as it
    // does not change once the device runs.
    std::atomic<bool> garbage{false};
    std::atomic<bool> closing{false};
    DeviceState state;
    state.frame = "ACKGETFRAMESTATUS 1 2 3";
    ScriptedDevice device(TestAddress(31), kCommandPort, [&](const std::string& line) {
        if (closing) {
            // No segments, no gap, close set: the control sees the stream end instead of a reply.
            return Answer{{}, 0ms, true};
        }
        if (garbage) {
            // One query gets three lines back, none with a known keyword. The 9s would turn up in
            // the cache if the line were parsed by position alone.
            return Answer{{"\x01\xfe\xff zz 9 9 9\nACK\r\n\n"}};
        }
        return Answer{{StandardAnswer(line, state, 0)}};
    });
    Login(TestAddress(31));
    garbage = true;
    // Long enough for one tick, so the garbage has been read before the checks below. The values
    // 1, 2, 3 are those from the login.
    Pump(1200ms);
    EXPECT_EQ(ctrl_.GetDIState(), 1);
    EXPECT_EQ(ctrl_.GetMotionState(), 2);
    EXPECT_EQ(ctrl_.GetVideoLossState(), 3);
    EXPECT_EQ(ctrl_.GetPTZCapacity(), 16);
    closing = true;
    // Covers two more ticks: one may meet the closing stream and the next an already closed
    // channel, and neither may clear the cache.
    Pump(2200ms);
    EXPECT_EQ(ctrl_.GetMotionState(), 2);
    EXPECT_EQ(ctrl_.GetPTZCapacity(), 16);
    EXPECT_EQ(ctrl_.GetLoginLevel(), 0);
    EXPECT_TRUE(ctrl_.Close());
}

}  // namespace
}  // namespace tarn::control
