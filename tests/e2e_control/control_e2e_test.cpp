// The device control against the simulator: session, commands, replies,
// events, closing and faults, asserted on what reached the wire.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tarn::control::e2e {
namespace {

// These tests drive the control by method name or dispatch id against a simulated device and
// compare the exact text the device received. Credentials are set first, because SetServerIP
// connects, sends START and the login line, and after an accepted login the first round of polls.
// From then on a tick about once a second polls again and fires events from the cached status, and
// the query methods return that cache. Tests that depend on a tick must pump for it. Each test
// uses device addresses of its own, and those that loop over cases drop the control between them.
TEST_F(ControlE2E, ScriptSequenceReachesTheWireInOrder) {
    StartDevice(Address(10));
    CreateControl();
    // By dispatch id, as a script engine calls after its look-up.
    EXPECT_TRUE(CallId(9, {Variant::Text("op0")}).as_bool());
    EXPECT_TRUE(CallId(10, {Variant::Text("pw0")}).as_bool());
    EXPECT_TRUE(CallId(1, {Variant::Text(Address(10))}).as_bool());
    // Action 0 is PTZUPSTART and the camera is 1. The parameter -1 means none, so the line ends
    // after the camera number: "PTZUPSTART 1".
    EXPECT_TRUE(CallId(3, {Variant::I2(0), Variant::I2(1), Variant::I2(-1)}).as_bool());
    EXPECT_EQ(Wire(), "START\nUSERLOGIN op0 pw0\n" + kPolls + "PTZUPSTART 1\n");
    Call("Close");
}

TEST_F(ControlE2E, LoginLevelsAndPolling) {
    struct Case {
        int n;
        const char* user;
        const char* password;
        std::int16_t level;
        bool polls;
    };
    // The last row has a wrong password. Login still returns true, since the connection itself
    // worked, and the refusal shows only as level 3 and in the absence of polls.
    const Case cases[] = {
        {11, "op0", "pw0", 0, true},
        {12, "op2", "pw2", 2, true},
        {13, "opm", "pwm", -1, true},
        {14, "op0", "wrong", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + std::string("/") + c.password);
        StartDevice(Address(c.n));
        CreateControl();
        ASSERT_TRUE(Login(Address(c.n), c.user, c.password));
        EXPECT_EQ(Call("GetLoginLevel").as_i2(), c.level);
        const std::string login =
            "START\nUSERLOGIN " + std::string(c.user) + " " + c.password + "\n";
        // One tick: polls again after an accepted login, nothing otherwise.
        const std::string after_tick = c.polls ? login + kPolls + kPolls : login;
        if (c.polls) {
            PumpUntilWire(after_tick);
        } else {
            // Nothing is expected to arrive, so there is no text to wait for. 1300 ms is long
            // enough to cover one tick of a second.
            Pump(1300ms);
        }
        EXPECT_EQ(Wire(), after_tick);
        Call("Close");
        // Drops this case's control, so the next one begins with an empty cache and no session.
        instance_.reset();
    }
}

// Fills the cache with values other than zero, closes, and then checks which of them survive.
// Without nonzero values beforehand, a reset could not be told from a field that was never filled.
TEST_F(ControlE2E, CloseWritesEndTwiceApartAndResetsPartOfTheCache) {
    auto& device = StartDevice(Address(15));
    device.update_status([](sim::DeviceStatus& s) {
        s.digital_inputs = 5;
        s.motion = 6;
        s.video_loss = 7;
        s.hdd_percent = 73;
        s.hdd_state = 1;
    });
    CreateControl();
    ASSERT_TRUE(Login(Address(15), "op0", "pw0"));
    Call("SetCaption", {Variant::I2(2), Variant::Text("Dock")});
    EXPECT_EQ(Call("GetCaption", {Variant::I2(2)}).as_text(), "Dock");
    const std::string time = Call("GetTime").as_text();
    EXPECT_EQ(Call("GetMotionState").as_i4(), 6);
    EXPECT_EQ(Call("GetPTZCapacity").as_i4(), 15);

    EXPECT_TRUE(Call("Close").as_bool());
    const auto lines = device.received_lines();
    ASSERT_GE(lines.size(), 2u);
    // Close must write END as the last two lines. Their arrival times at the device have to be at
    // least 100 ms apart.
    const auto& first = lines[lines.size() - 2];
    const auto& second = lines[lines.size() - 1];
    EXPECT_EQ(first.text, "END");
    EXPECT_EQ(second.text, "END");
    EXPECT_GE(second.time - first.time, 100ms);

    // Level 3 is also what a refused login and a failed connection give, so it stands for not
    // being logged in.
    EXPECT_EQ(Call("GetLoginLevel").as_i2(), 3);
    for (const char* reset : {"GetDIState", "GetMotionState", "GetVideoLossState", "GetDO",
                              "GetDOState", "GetPTZCamera", "GetPTZCapacity"}) {
        EXPECT_EQ(Call(reset).as_i4(), 0) << reset;
    }
    // Disk usage, disk state, captions and the time outlive the session. The time must equal the
    // earlier string exactly, which shows that it comes from the cache and not from a new reply.
    EXPECT_EQ(Call("GetHDDUsagePercentage").as_i4(), 73);
    EXPECT_EQ(Call("GetHddState").as_i2(), 1);
    EXPECT_EQ(Call("GetCaption", {Variant::I2(2)}).as_text(), "Dock");
    EXPECT_EQ(Call("GetTime").as_text(), time);
    // The device notices the closed connection on its own schedule, so the test waits up to 2 s
    // for it instead of checking once.
    EXPECT_TRUE(device.wait_for_sessions(
        [](const std::vector<sim::SessionInfo>& s) { return !s.empty() && !s[0].command_open; },
        2s));
}

// Calling SetServerIP again replaces the session, using the user name and password already set.
// The first session's text stops after its polls, with no END, unlike a session ended through
// Close.
TEST_F(ControlE2E, SetServerIPOnALoggedInControlStartsAFreshSessionWithoutEnd) {
    auto& device = StartDevice(Address(16));
    CreateControl();
    ASSERT_TRUE(Login(Address(16), "op0", "pw0"));
    ASSERT_TRUE(Call("SetServerIP", {Variant::Text(Address(16))}).as_bool());
    const std::string login = "START\nUSERLOGIN op0 pw0\n" + kPolls;
    // The argument picks the session, counted from 1, so the old and the new connection are
    // compared separately.
    EXPECT_EQ(Wire(1), login);
    EXPECT_EQ(Wire(2), login);
    // Both sessions had their frame connection; the first one is closed.
    EXPECT_TRUE(device.wait_for_sessions(
        [](const std::vector<sim::SessionInfo>& s) {
            return s.size() == 2 && !s[0].command_open && s[0].frame_connections == 1 &&
                   s[1].frame_connections == 1;
        },
        2s));
    EXPECT_EQ(Call("GetLoginLevel").as_i2(), 0);
    Call("Close");
}

// No device listens at the address until StartDevice, so the first attempt is refused. The same
// control then retries, which shows that a failure leaves nothing behind to block a later login.
TEST_F(ControlE2E, RefusedConnectionThenAcceptedLater) {
    CreateControl();
    EXPECT_FALSE(Login(Address(17), "op0", "pw0"));
    EXPECT_EQ(Call("GetLoginLevel").as_i2(), 3);
    StartDevice(Address(17));
    EXPECT_TRUE(Login(Address(17), "op0", "pw0"));
    EXPECT_EQ(Call("GetLoginLevel").as_i2(), 0);
    Call("Close");
}

TEST_F(ControlE2E, EveryCommandOfTheTableReachesTheWire) {
    // The index in this list is the action id that PTZControl takes, so the order of the names is
    // part of the check.
    const char* ptz[] = {
        "PTZUPSTART",       "PTZUPSTOP",          "PTZDOWNSTART",      "PTZDOWNSTOP",
        "PTZLEFTSTART",     "PTZLEFTSTOP",        "PTZRIGHTSTART",     "PTZRIGHTSTOP",
        "PTZZOOMINSTART",   "PTZZOOMINSTOP",      "PTZZOOMOUTSTART",   "PTZZOOMOUTSTOP",
        "PTZAPANRUN",       "PTZAPANSTOP",        "PTZAPANSETSTART",   "PTZAPANSETEND",
        "PTZAPANSETSPEED",  "PTZPRESETSET",       "PTZPRESETGOTO",     "PTZPRESETSEQSTART",
        "PTZPRESETSEQSTOP", "PTZIRISINCSTART",    "PTZIRISINCSTOP",    "PTZIRISDECSTART",
        "PTZIRISDECSTOP",   "PTZAFOCUSNEARSTART", "PTZAFOCUSNEARSTOP", "PTZAFOCUSFARSTART",
        "PTZAFOCUSFARSTOP", "PTZAFOCUSSET",
    };
    struct Case {
        std::string method;
        std::vector<Variant> args;
        std::string line;
    };
    std::vector<Case> cases;
    // Every action is sent twice, once with -1 and once with a real parameter. For action 18 that
    // gives "PTZPRESETGOTO 1" and "PTZPRESETGOTO 2 5".
    for (int id = 0; id < 30; ++id) {
        const auto action = static_cast<std::int16_t>(id);
        cases.push_back({"PTZControl",
                         {Variant::I2(action), Variant::I2(1), Variant::I2(-1)},
                         std::string(ptz[id]) + " 1"});
        cases.push_back({"PTZControl",
                         {Variant::I2(action), Variant::I2(2), Variant::I2(5)},
                         std::string(ptz[id]) + " 2 5"});
    }
    // States 1 and 2 of SetDOState go out as 1 and 0. A space inside a caption travels as the byte
    // 3, since spaces separate the fields of a line. The string is joined from two parts because
    // "\x032" would be read as a single hex escape.
    const std::vector<Case> others = {
        {"SetDOState", {Variant::I2(3), Variant::I2(1)}, "SETALARMOUT 3 1"},
        {"SetDOState", {Variant::I2(3), Variant::I2(2)}, "SETALARMOUT 3 0"},
        {"SetTime",
         {Variant::I4(2002), Variant::I4(11), Variant::I4(28), Variant::I4(9), Variant::I4(5),
          Variant::I4(0)},
         "SETTIME 2002 11 28 9 5 0"},
        {"SetCaption",
         {Variant::I2(1), Variant::Text("Gate 2")},
         std::string("SETTAGOFCAMERA 1 Gate\x03") + "2"},
        {"GetCaption", {Variant::I2(1)}, "GETTAGOFCAMERA 1"},
        {"GetTime", {}, "GETTIME"},
        {"RemoteReset", {}, "REMOTERESET"},
    };
    cases.insert(cases.end(), others.begin(), others.end());

    auto& device = StartDevice(Address(18));
    CreateControl();
    ASSERT_TRUE(Login(Address(18), "op0", "pw0"));
    // Starts from what the login wrote, so each command only has to append its line. The loop does
    // not pump, and a round of polls between two commands would break the comparison.
    std::string expected = Wire();
    for (const auto& c : cases) {
        Call(c.method, c.args);
        expected += c.line + "\n";
    }
    EXPECT_EQ(Wire(), expected);
    // The device understood them.
    EXPECT_EQ(device.caption(1), "Gate 2");
    // 30 actions, each sent in two forms, make 60.
    EXPECT_EQ(device.ptz_commands().size(), 60u);
    EXPECT_EQ(device.reset_count(), 1);
    const auto clock = device.device_time();
    EXPECT_EQ(clock.year, 2002);
    EXPECT_EQ(clock.month, 11);
    EXPECT_EQ(clock.day, 28);
    Call("Close");
}

// Follows the cache from empty to filled. Each status field gets a value of its own where
// possible, so that a reply stored in the wrong field shows up.
TEST_F(ControlE2E, RepliesFillTheCacheTheQueriesReturn) {
    auto& device = StartDevice(Address(19));
    device.update_status([](sim::DeviceStatus& s) {
        s.digital_inputs = 5;
        s.motion = 6;
        s.video_loss = 7;
        s.hdd_percent = 73;
        s.hdd_state = 1;
        s.ptz_capacity = 9;
        s.alarm_outputs = 4;
    });
    CreateControl();
    // Before any login everything is 0 or empty, and nothing is written.
    for (const char* query : {"GetDO", "GetDOState", "GetPTZCamera", "GetPTZCapacity", "GetDIState",
                              "GetMotionState", "GetVideoLossState", "GetHDDUsagePercentage"}) {
        EXPECT_EQ(Call(query).as_i4(), 0) << query;
    }
    // Queried apart from the loop above because this method returns a 16-bit value, not a 32-bit
    // one.
    EXPECT_EQ(Call("GetHddState").as_i2(), 0);
    EXPECT_EQ(Call("GetCaption", {Variant::I2(1)}).as_text(), "");
    EXPECT_EQ(Call("GetTime").as_text(), "");

    ASSERT_TRUE(Login(Address(19), "op0", "pw0"));
    Call("SetDOState", {Variant::I2(2), Variant::I2(1)});
    // The camera given here, 4, is what GetPTZCamera must report further down, after the device
    // has told it back in a poll.
    Call("PTZControl", {Variant::I2(0), Variant::I2(4), Variant::I2(-1)});
    // The next tick's polls bring the alarm state and the PTZ camera.
    PumpUntilWire(Wire() + kPolls);
    const struct {
        const char* query;
        int value;
    } expected[] = {
        {"GetDIState", 5},
        {"GetMotionState", 6},
        {"GetVideoLossState", 7},
        {"GetHDDUsagePercentage", 73},
        {"GetPTZCapacity", 9},
        {"GetPTZCamera", 4},
        {"GetDO", 4},
        {"GetDOState", 2},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Call(e.query).as_i4(), e.value) << e.query;
    }
    EXPECT_EQ(Call("GetHddState").as_i2(), 1);
    Call("SetCaption", {Variant::I2(4), Variant::Text("Back door")});
    EXPECT_EQ(Call("GetCaption", {Variant::I2(4)}).as_text(), "Back door");
    Call("SetTime", {Variant::I4(2002), Variant::I4(11), Variant::I4(28), Variant::I4(9),
                     Variant::I4(5), Variant::I4(0)});
    const std::string time = Call("GetTime").as_text();
    // The device clock runs on after being set to 09:05:00, so the seconds are left open and the
    // minute may already be 06.
    EXPECT_TRUE(std::regex_match(time, std::regex("2002-11-28 09:0[5-6]:[0-9][0-9]"))) << time;
    Call("Close");
}

// A status that is zero fires no event, and one that is not fires again on every tick, even if
// unchanged. Within a tick the order is fixed: motion, digital inputs, video loss, disk full.
TEST_F(ControlE2E, EventsEverySecondInOrderAndHddFullAfterClose) {
    auto& device = StartDevice(Address(20));
    device.update_status([](sim::DeviceStatus& s) {
        s.motion = 4;
        s.hdd_state = 1;
    });
    CreateControl();
    ASSERT_TRUE(Login(Address(20), "op0", "pw0"));
    // Each tick fires two events here, motion and disk full, so four events take two ticks. The
    // limit of 1900 ms leaves 100 ms of slack.
    EXPECT_GE(PumpUntilEvents(4), 1900ms);  // two ticks, a second apart
    EXPECT_EQ(site_.events, (std::vector<FiredEvent>{Ev("MotionStatusChange", 4), Ev("HDDFull"),
                                                     Ev("MotionStatusChange", 4), Ev("HDDFull")}));
    device.update_status([](sim::DeviceStatus& s) {
        s.digital_inputs = 1;
        s.video_loss = 2;
    });
    site_.events.clear();
    // All four events now fit in one tick. They carry the new values at once, so a tick takes in
    // the poll replies before it fires.
    PumpUntilEvents(4);
    EXPECT_EQ(site_.events,
              (std::vector<FiredEvent>{Ev("MotionStatusChange", 4), Ev("DIStatusChange", 1),
                                       Ev("VLossStatusChange", 2), Ev("HDDFull")}));
    Call("Close");
    const std::string wire = Wire();
    site_.events.clear();
    PumpUntilEvents(2);
    // Close zeroed motion, inputs and video loss but kept the disk state, so the ticks that
    // continue have only HDDFull left to fire.
    EXPECT_EQ(site_.events, (std::vector<FiredEvent>{Ev("HDDFull"), Ev("HDDFull")}));
    EXPECT_EQ(Wire(), wire);  // no polls after Close
}

// Runs the same login, query and close against each fault. Login and Close must return true in all
// of them, and the motion value tells whether replies got through: 6 if they did, 0 if the cache
// stayed untouched.
TEST_F(ControlE2E, DeviceFaults) {
    struct Case {
        const char* name;
        int n;
        sim::FaultConfig faults;
        bool values;  // whether the status reaches the cache
    };
    std::vector<Case> cases(5);
    cases[0] = {"split replies", 21, {}, true};
    cases[0].faults.split_reply_bytes = 3;
    cases[1] = {"garbage", 22, {}, false};
    cases[1].faults.garbage = true;
    cases[2] = {"silence", 23, {}, false};
    cases[2].faults.silence = true;
    cases[3] = {"closes after the login", 24, {}, false};
    // Two lines are START and USERLOGIN, so the connection goes away before any poll can be
    // answered.
    cases[3].faults.close_after_lines = 2;
    cases[4] = {"slow replies", 25, {}, true};
    cases[4].faults.reply_delay_ms = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = DeviceConfig(Address(c.n));
        config.faults = c.faults;
        config.status.motion = 6;
        StartDevice(config);
        CreateControl();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Login(Address(c.n), "op0", "pw0"));
        // Bounded: a silent device costs one read time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
        EXPECT_EQ(Call("GetMotionState").as_i4(), c.values ? 6 : 0);
        // Lets a tick pass on the faulty connection. The value must stay as it was: a good one is
        // not lost, and a bad reply does not put one in.
        Pump(1100ms);
        EXPECT_EQ(Call("GetMotionState").as_i4(), c.values ? 6 : 0);
        EXPECT_TRUE(Call("Close").as_bool());
        instance_.reset();
    }
}

// Covers the state after a read time limit: the control stays usable, its commands are dropped
// quietly, and only a new SetServerIP opens another channel.
TEST_F(ControlE2E, SilentDeviceDiscardsTheChannelAndLaterCommandsWriteNothing) {
    auto config = DeviceConfig(Address(26));
    config.faults.silence = true;
    StartDevice(config);
    CreateControl();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Login(Address(26), "op0", "pw0"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // START timed out: the channel went, so the login line never left.
    EXPECT_EQ(Wire(), "START\n");
    Call("PTZControl", {Variant::I2(0), Variant::I2(1), Variant::I2(-1)});
    Call("RemoteReset");
    EXPECT_EQ(Wire(), "START\n");
    // The failed attempt is over: once the device answers again, a new
    // SetServerIP logs in.
    device_->set_faults({});
    // The user name and password from the failed attempt are still held, so the address alone is
    // enough to log in, and the complete login appears as session 2.
    ASSERT_TRUE(Call("SetServerIP", {Variant::Text(Address(26))}).as_bool());
    EXPECT_EQ(Call("GetLoginLevel").as_i2(), 0);
    EXPECT_EQ(Wire(2), "START\nUSERLOGIN op0 pw0\n" + kPolls);
    Call("Close");
}

}  // namespace
}  // namespace tarn::control::e2e
