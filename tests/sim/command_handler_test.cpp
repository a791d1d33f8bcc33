// The reply to each command, without sockets: a table of lines and replies
// over a fresh device, plus what the commands leave in the device.
#include <gtest/gtest.h>

#include "sim/command_handler.h"

namespace tarn::sim {
namespace {

// Stands in for a connection: it answers the handler's questions from plain fields and records
// what the handler asks for, so a test can set the fields first and inspect them afterwards.
class FakeSession : public SessionHooks {
  public:
    int session_id() const override { return 7; }
    int login_level() const override { return level; }
    void set_login_level(int l) override { level = l; }
    std::optional<std::uint16_t> open_frame_port() override { return port; }
    void set_live(int camera, bool on) override { live[camera] = on; }
    void end_session() override { ended = true; }

    // 3 is also the level a refused login answers, so a fresh session counts as not logged in.
    int level = 3;
    // Resetting this makes START fail as if no frame port could be opened.
    std::optional<std::uint16_t> port = 4321;
    // Reading a camera that was never set through operator[] gives false, so a true entry can only
    // come from set_live.
    std::map<int, bool> live;
    bool ended = false;
};

// The passwords and levels differ between accounts, so a reply built from the wrong account shows
// up. The demo account keeps its default level, which the login test expects to be 0.
SimulatorConfig config_with_accounts() {
    SimulatorConfig c;
    c.demo_password = "s3cret pass";
    c.accounts = {{"watcher", "w", 2}, {"neg", "n", -1}, {"op", "o", 1}};
    return c;
}

const char* const kReplyKeywords[] = {
    "ACKSTART",          "ACKUSERLOGIN",     "ACKPTZSTATUS",     "ACKGETALARMOUTSTATE",
    "ACKGETFRAMESTATUS", "ACKGETHDDPERCENT", "ACKCHECKHDDSTATE", "ACKGETTAGOFCAMERA",
    "ACKGETTIME"};

// Searches the whole reply, not just its start, because a keyword echoed in the middle of an error
// text counts as well.
bool has_reply_keyword(const std::string& reply) {
    for (const char* k : kReplyKeywords) {
        if (reply.find(k) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(CommandHandler, LoginChecksAccountsAndAnswersTheLevel) {
    Device device(config_with_accounts());
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"USERLOGIN demo s3cret pass", "ACKUSERLOGIN 0"},  // the password may hold spaces
        {"USERLOGIN demo s3cret", "ACKUSERLOGIN 3"},
        {"USERLOGIN demo s3cret pass ", "ACKUSERLOGIN 3"},
        {"USERLOGIN watcher w", "ACKUSERLOGIN 2"},
        {"USERLOGIN neg n", "ACKUSERLOGIN -1"},
        {"USERLOGIN nobody w", "ACKUSERLOGIN 3"},
        {"USERLOGIN demo", "ACKUSERLOGIN 3"},
        {"USERLOGIN", "ACKUSERLOGIN 3"},
        {"USERLOGIN op o\r",
         "ACKUSERLOGIN 1"},  // a carriage return before the line feed is no part of it
    };
    for (const Case& c : cases) {
        // A new session for each case starts at level 3 again, so the level left by an earlier
        // login can't hide a failure.
        FakeSession s;
        EXPECT_EQ(handle_command(c.line, device, s), c.reply) << c.line;
        // "ACKUSERLOGIN " is 13 characters long, so the rest is the number: "ACKUSERLOGIN -1"
        // gives -1. The session must hold the level it was told, and after a refused login that is
        // 3.
        EXPECT_EQ(s.level, std::stoi(std::string(c.reply).substr(13))) << c.line;
    }
}

TEST(CommandHandler, StatusPollsReportTheDeviceStatus) {
    Device device(SimulatorConfig{});
    // The values are filled in by member order and are all different, so a reply that takes the
    // wrong field can't pass. 5 4 8 return in GETFRAMESTATUS, 97 and 1 in the two disk replies, 16
    // 3 in PTZSTATUS and 6 in GETALARMOUTSTATE.
    device.update_status([](DeviceStatus& d) { d = DeviceStatus{5, 4, 8, 97, 1, 16, 3, 6}; });
    // Output 2 is bit 1 of the state, hence the 2 at the end of the GETALARMOUTSTATE reply.
    ASSERT_TRUE(device.set_alarm_output(2, true));
    FakeSession s;
    s.level = 2;
    EXPECT_EQ(handle_command("PTZSTATUS", device, s), "ACKPTZSTATUS 16 3");
    EXPECT_EQ(handle_command("GETALARMOUTSTATE", device, s), "ACKGETALARMOUTSTATE 6 2");
    EXPECT_EQ(handle_command("GETFRAMESTATUS", device, s), "ACKGETFRAMESTATUS 5 4 8");
    EXPECT_EQ(handle_command("GETHDDPERCENT", device, s), "ACKGETHDDPERCENT 97");
    EXPECT_EQ(handle_command("CHECKHDDSTATE", device, s), "ACKCHECKHDDSTATE 1");
}

TEST(CommandHandler, CaptionsTravelWithByteThreeForSpaces) {
    Device device(SimulatorConfig{});
    FakeSession s;
    s.level = 0;
    // The literal is split because a hex escape takes in all hex digits that follow it: "\x0302"
    // would be read as one character out of range, not as byte 3 and "02". Before "gate" or
    // "north" no split is needed, since g and n are no hex digits.
    EXPECT_EQ(handle_command("GETTAGOFCAMERA 2", device, s),
              "ACKGETTAGOFCAMERA CAMERA\x03"
              "02");
    EXPECT_EQ(handle_command("SETTAGOFCAMERA 1 Gate\x03"
                             "2",
                             device, s),
              "OK SETTAGOFCAMERA");
    // Inside the device the caption holds real spaces. Byte 3 is used only on the wire, where a
    // space separates arguments.
    EXPECT_EQ(device.caption(1), "Gate 2");
    EXPECT_EQ(handle_command("GETTAGOFCAMERA 1", device, s),
              "ACKGETTAGOFCAMERA Gate\x03"
              "2");
    // The device's caption field holds 11 characters.
    EXPECT_EQ(handle_command("SETTAGOFCAMERA 3 Front\x03gate\x03north", device, s),
              "OK SETTAGOFCAMERA");
    // "Front gate north" has 16 characters. The first 11 end with the space after "gate", and that
    // space is kept.
    EXPECT_EQ(device.caption(3), "Front gate ");
    // Nothing after the separating space is a valid caption and clears the old one.
    EXPECT_EQ(handle_command("SETTAGOFCAMERA 4 ", device, s), "OK SETTAGOFCAMERA");
    EXPECT_EQ(device.caption(4), "");
    EXPECT_EQ(handle_command("SETTAGOFCAMERA 17 X", device, s), "ERROR no such camera");
    EXPECT_EQ(handle_command("GETTAGOFCAMERA 0", device, s), "ERROR no such camera");
}

TEST(CommandHandler, ClockIsSetAndReadBack) {
    Device device(SimulatorConfig{});
    FakeSession s;
    s.level = 0;
    // Arguments are year, month, day, hour, minute and second. They need no leading zeros, while
    // the GETTIME reply pads them.
    EXPECT_EQ(handle_command("SETTIME 2002 11 28 9 5 0", device, s), "OK SETTIME");
    std::string reply = handle_command("GETTIME", device, s);
    // The clock runs on from the time set; allow a second to pass.
    EXPECT_TRUE(reply == "ACKGETTIME 2002-11-28 09:05:00" ||
                reply == "ACKGETTIME 2002-11-28 09:05:01")
        << reply;
    // SETTIME carries no weekday, so the device has to work it out from the date.
    EXPECT_EQ(device.now().weekday, 4);  // a Thursday
    for (const char* bad :
         {"SETTIME 2002 13 28 9 5 0", "SETTIME 2003 2 29 9 5 0", "SETTIME 2100 1 1 0 0 0",
          "SETTIME 2002 11 28 24 0 0", "SETTIME 2002 11 28 9 5", "SETTIME 2002 11 28 9 5 x"}) {
        // In order: no month 13, no 29 February in 2003, a year beyond the accepted range, no hour
        // 24, a missing second, and a second that is no number.
        EXPECT_EQ(handle_command(bad, device, s).rfind("ERROR ", 0), 0u) << bad;
    }
    // The leap day exists in 2004, and 23:59:59 is the last time of day accepted.
    EXPECT_EQ(handle_command("SETTIME 2004 2 29 23 59 59", device, s), "OK SETTIME");
}

TEST(CommandHandler, EveryPtzKeywordIsAcknowledgedAndRecorded) {
    Device device(SimulatorConfig{});
    FakeSession s;
    s.level = 1;
    for (const char* keyword : kPtzKeywords) {
        std::string reply = handle_command(std::string(keyword) + " 2", device, s);
        EXPECT_EQ(reply, "OK " + std::string(keyword));
        EXPECT_FALSE(has_reply_keyword(reply)) << reply;
    }
    EXPECT_EQ(handle_command("PTZPRESETGOTO 2 5", device, s), "OK PTZPRESETGOTO");
    auto recorded = device.ptz_commands();
    // One record for each keyword in kPtzKeywords plus the PTZPRESETGOTO above, so the table has
    // 30 entries. A keyword added to the table changes this number and the one at the end of the
    // test.
    ASSERT_EQ(recorded.size(), 31u);
    EXPECT_EQ(recorded.front().keyword, "PTZUPSTART");
    // The number after the camera is optional: "PTZUPSTART 2" leaves param empty, while
    // "PTZPRESETGOTO 2 5" stores 5.
    EXPECT_FALSE(recorded.front().param.has_value());
    EXPECT_EQ(recorded.back().camera, 2);
    EXPECT_EQ(recorded.back().param, 5);
    EXPECT_EQ(recorded.back().session, 7);
    // The device status follows the camera that was last steered.
    EXPECT_EQ(device.status().ptz_camera, 2);
    // Camera 5 has no PTZ head by default; malformed lines are refused.
    for (const char* bad :
         {"PTZUPSTART 5", "PTZUPSTART", "PTZUPSTART 1 2 3", "PTZUPSTART x", "PTZUPSTART 1 +2"}) {
        EXPECT_EQ(handle_command(bad, device, s).rfind("ERROR ", 0), 0u) << bad;
    }
    // Refused commands must leave no record.
    EXPECT_EQ(device.ptz_commands().size(), 31u);
}

TEST(CommandHandler, AcknowledgementsCarryNoReplyKeyword) {
    Device device(SimulatorConfig{});
    FakeSession s;
    s.level = 0;
    for (const char* line :
         {"SETALARMOUT 3 1", "SETALARMOUT 3 0", "REMOTERESET", "END",
          "SETCAMERA 1 ID 0 CAMERA 2 ANIMATION 1", "SETTIME 2010 1 1 0 0 0", "SETTAGOFCAMERA 1 X",
          "NOSUCHTHING", "", "START 1", "ACKSTART 1601", "GETTIME now"}) {
        // "START 1" and "GETTIME now" would answer with a keyword if the extra argument were
        // ignored, and "ACKSTART 1601" would if the error text repeated the line. The lines share
        // one session, so those after END still need an answer.
        std::string reply = handle_command(line, device, s);
        EXPECT_FALSE(has_reply_keyword(reply)) << line << " -> " << reply;
        EXPECT_TRUE(reply.rfind("OK ", 0) == 0 || reply.rfind("ERROR ", 0) == 0) << reply;
    }
}

TEST(CommandHandler, AlarmOutputsFollowSetAlarmOut) {
    Device device(SimulatorConfig{});
    FakeSession s;
    s.level = 0;
    EXPECT_EQ(handle_command("SETALARMOUT 3 1", device, s), "OK SETALARMOUT");
    EXPECT_EQ(handle_command("SETALARMOUT 1 1", device, s), "OK SETALARMOUT");
    // Output n is bit n - 1 of the last number: outputs 3 and 1 give 4 + 1 = 5. The 4 before it is
    // the number of outputs, which is why output 5 is refused below.
    EXPECT_EQ(handle_command("GETALARMOUTSTATE", device, s), "ACKGETALARMOUTSTATE 4 5");
    EXPECT_EQ(handle_command("SETALARMOUT 3 0", device, s), "OK SETALARMOUT");
    EXPECT_EQ(device.alarm_output_state(), 1);
    EXPECT_EQ(handle_command("SETALARMOUT 5 1", device, s), "ERROR no such alarm output");
    // A state must be 0 or 1, and other numbers are errors, not taken as "on".
    EXPECT_EQ(handle_command("SETALARMOUT 1 2", device, s).rfind("ERROR ", 0), 0u);
    EXPECT_EQ(handle_command("REMOTERESET", device, s), "OK REMOTERESET");
    // A reset also switches off output 1, which was still on.
    EXPECT_EQ(device.alarm_output_state(), 0);
    EXPECT_EQ(device.reset_count(), 1);
}

TEST(CommandHandler, StartLiveAndEndDriveTheSession) {
    Device device(SimulatorConfig{});
    FakeSession s;
    EXPECT_EQ(handle_command("START", device, s), "ACKSTART 4321");
    // Without a port START must answer an error, since an ACKSTART would send the client to a port
    // that isn't there.
    s.port.reset();
    EXPECT_EQ(handle_command("START", device, s), "ERROR frame port unavailable");
    s.level = 2;
    EXPECT_EQ(handle_command("SETCAMERA 1 ID 0 CAMERA 2 ANIMATION 1", device, s), "OK SETCAMERA");
    // The number after CAMERA picks the stream and the one after ANIMATION turns it on or off.
    EXPECT_TRUE(s.live[2]);
    EXPECT_EQ(handle_command("SETCAMERA 1 ID 0 CAMERA 2 ANIMATION 0", device, s), "OK SETCAMERA");
    EXPECT_FALSE(s.live[2]);
    EXPECT_EQ(handle_command("SETCAMERA 1 ID 0 CAMERA 9 ANIMATION 1", device, s),
              "ERROR no such camera");
    EXPECT_EQ(handle_command("SETCAMERA 1 ID 0 CAMERA 1 ANIMATION 2", device, s).rfind("ERROR", 0),
              0u);
    EXPECT_EQ(handle_command("END", device, s), "OK END");
    EXPECT_TRUE(s.ended);
}

// A lower number allows more: 3 may only start and end, 2 may also read and watch, 1 may also
// steer, and -1 may reset the device. A level outside the known ones, such as 7, gets no more than
// 3 does.
TEST(CommandHandler, LoginLevelsGateWhatASessionMayDo) {
    Device device(SimulatorConfig{});
    struct Case {
        int level;
        const char* line;
        bool allowed;
    } cases[] = {
        {3, "START", true},
        {3, "END", true},
        {3, "GETFRAMESTATUS", false},
        {3, "SETCAMERA 1 ID 0 CAMERA 1 ANIMATION 1", false},
        {2, "GETFRAMESTATUS", true},
        {2, "GETTIME", true},
        {2, "SETCAMERA 1 ID 0 CAMERA 1 ANIMATION 1", true},
        {2, "PTZUPSTART 1", false},
        {2, "SETALARMOUT 1 1", false},
        {2, "SETTIME 2010 1 1 0 0 0", false},
        {2, "REMOTERESET", false},
        {2, "SETTAGOFCAMERA 1 X", false},
        {1, "PTZUPSTART 1", true},
        {-1, "REMOTERESET", true},
        {7, "GETTIME", false},
    };
    for (const Case& c : cases) {
        FakeSession s;
        s.level = c.level;
        std::string reply = handle_command(c.line, device, s);
        // The lines are well formed and name things that exist, so an error here can only come
        // from the level.
        EXPECT_EQ(reply.rfind("ERROR ", 0) != 0, c.allowed)
            << "level " << c.level << ": " << c.line << " -> " << reply;
    }
    // The device is shared by the cases, so the default caption proves that the refused
    // SETTAGOFCAMERA changed nothing before it answered.
    EXPECT_EQ(device.caption(1), "CAMERA 01");
}

}  // namespace
}  // namespace tarn::sim
