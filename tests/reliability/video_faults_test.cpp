// The video control against a device that fails while a recording runs:
// for every fault the window thread stays free (bounded calls and pumps),
// the receiver ends or carries on, and the recording stopped afterwards is
// a file that ffprobe reads with every picture recorded before the fault.
#include "reliability_support.h"

#include "video/video_ctrl.h"

#include <gtest/gtest.h>

namespace tarn::reliability {
namespace {

using video::CVideoCtrl;

// Runs the video control against a simulator that fails in a chosen way, either in the middle of a
// recording or from the first connection, and against a bare peer that cuts its reply. The
// parameterised tests take a case from a table, apply its fault and time the control's calls
// against kCallBound. Members are mostly called by name through Call, as a container would; the
// picture counters, IsStarted and HasReceiver are read directly to see what the calls left behind.
pf::Variant Text(const std::string& s) {
    return pf::Variant::Text(s);
}

// Looks the id up on each call, so a member that is missing or renamed throws and fails the test
// rather than being passed over.
pf::Variant Call(CVideoCtrl& ctrl, const std::string& name, std::vector<pf::Variant> args = {}) {
    const auto id = ctrl.GetIDOfName(name);
    if (!id)
        throw std::runtime_error("no member " + name);
    return ctrl.Invoke(*id, pf::COleControl::InvokeKind::method, args);
}

// Logs in as the demo account; false when the login answer does not come.
bool Login(CVideoCtrl& ctrl, const std::string& address, int camera) {
    // Name, password and camera must be in place before SetServerIP, which makes the connection.
    Call(ctrl, "SetUserName", {Text("demo")});
    Call(ctrl, "SetPassWord", {Text("demo")});
    Call(ctrl, "Setcamera", {pf::Variant::I2(static_cast<std::int16_t>(camera))});
    if (!Call(ctrl, "SetServerIP", {Text(address)}).as_bool())
        return false;
    // The answer arrives while the event loop runs, so it is pumped until the text begins with
    // ACKUSERLOGIN; rfind from position 0 matches at the start only.
    return PumpUntil([&] { return ctrl.GetAckstr().rfind("ACKUSERLOGIN", 0) == 0; }, 5s);
}

// The restart case replaces sim, so the settings and address are kept outside it for the new
// simulator to take over.
struct Device {
    std::unique_ptr<sim::Simulator> sim;
    sim::SimulatorConfig config;
    std::string address;
};

struct FaultCase {
    const char* name;
    int camera;  // 1 JPEG (.mov), 2 MPEG-1 (.mpg)
    std::function<void(Device&)> inject;
    bool frames_go_on;  // pictures keep arriving after the fault
};

sim::FaultConfig Faults(const std::function<void(sim::FaultConfig&)>& set) {
    sim::FaultConfig f;
    set(f);
    return f;
}

std::vector<FaultCase> Cases() {
    std::vector<FaultCase> cases;
    for (int camera : {1, 2}) {
        cases.push_back(
            {"silent", camera,
             [](Device& d) { d.sim->set_faults(Faults([](auto& f) { f.silence = true; })); },
             true});
        // 700 ms is under the 1000 ms read limit, so a single delayed reply can still arrive in
        // time.
        cases.push_back(
            {"slow", camera,
             [](Device& d) { d.sim->set_faults(Faults([](auto& f) { f.reply_delay_ms = 700; })); },
             true});
        cases.push_back({"garbage", camera,
                         [](Device& d) {
                             d.sim->set_faults(Faults([](auto& f) {
                                 f.garbage = true;
                                 f.junk_between_frames = 300;
                             }));
                         },
                         false});
        cases.push_back({"closes mid-frame", camera,
                         [](Device& d) {
                             d.sim->set_faults(Faults([](auto& f) {
                                 f.close_frame_mid = true;
                                 f.split_frame_bytes = 700;
                             }));
                         },
                         false});
        cases.push_back(
            {"closes the command line", camera,
             [](Device& d) { d.sim->set_faults(Faults([](auto& f) { f.close_after_lines = 1; })); },
             false});  // the device ends a session's streams with its command line
        cases.push_back({"restarts", camera,
                         [](Device& d) {
                             // The old simulator is stopped and destroyed before the new one
                             // listens on the same address and port. StartSimulator tries up to 20
                             // times, waiting 50 ms after a failure, in case the address is not
                             // free yet.
                             d.sim->stop();
                             d.sim.reset();
                             d.sim = StartSimulator(d.config, d.address);
                             // Leaves this lambda only; the test body has to ask HasFatalFailure
                             // to stop as well.
                             ASSERT_TRUE(d.sim) << "could not listen again on " << d.address;
                         },
                         false});
    }
    return cases;
}

class VideoFault : public ::testing::TestWithParam<FaultCase> {
  protected:
    // A member, so the short limits are in force before the test body makes a simulator or control
    // and are restored after both are gone.
    ShortLimits limits_;
};

TEST_P(VideoFault, RecordingSurvivesAndTheWindowThreadStaysFree) {
    if (!HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffprobe";
    const FaultCase& c = GetParam();
    TempDir dir;
    Device device;
    device.sim = StartSimulator({});
    ASSERT_TRUE(device.sim);
    device.address = device.sim->address();

    CVideoCtrl ctrl;
    ctrl.MoveWindow(352, 288);
    ASSERT_TRUE(Login(ctrl, device.address, c.camera));
    Call(ctrl, "LiveStart");
    const std::string base = dir / "rec";
    ASSERT_TRUE(Call(ctrl, "StartSaveImage", {Text(base)}).as_bool());
    ASSERT_TRUE(PumpUntil([&] { return ctrl.FramesRecorded() >= 6; }, 8s));
    const auto before = ctrl.FramesRecorded();

    c.inject(device);
    if (::testing::Test::HasFatalFailure())
        return;

    // Commands that read their reply and the loop itself stay bounded.
    EXPECT_LT(Timed([&] { Pump(1500ms); }), 1500ms + kCallBound);
    // kCallBound is 1000 + 3 * 1000 + 500 + 1500 = 6000 ms. The recording is not stopped across
    // this stop and start of the live picture.
    EXPECT_LT(Timed([&] { Call(ctrl, "LiveStop"); }), kCallBound);
    EXPECT_LT(Timed([&] { Call(ctrl, "LiveStart"); }), kCallBound);
    // Counted after the restart, so the growth asked for below can only come from pictures
    // recorded since then: at least four more.
    const auto at_restart = ctrl.FramesRecorded();
    if (c.frames_go_on) {
        EXPECT_TRUE(PumpUntil([&] { return ctrl.FramesRecorded() > at_restart + 3; }, 5s))
            << "pictures stopped after the fault";
    } else {
        Pump(300ms);
    }

    EXPECT_TRUE(Call(ctrl, "StopSaveImage").as_bool());
    // Read after StopSaveImage has ended the recording, so the number can be held against what
    // ffprobe counts in the file.
    const auto recorded = ctrl.FramesRecorded();
    EXPECT_GE(recorded, before);
    EXPECT_LT(Timed([&] { Call(ctrl, "Close"); }), kCallBound);
    EXPECT_FALSE(ctrl.HasReceiver());

    const std::string file = base + (c.camera == 1 ? ".mov" : ".mpg");
    std::string why;
    // ProbeFrames gives -1 on failure, which no count equals, and why then holds ffprobe's output.
    EXPECT_EQ(ProbeFrames(file, &why), static_cast<long>(recorded)) << why;

    // A new session on the same control works once the device is sound.
    device.sim->set_faults({});
    ASSERT_TRUE(Login(ctrl, device.address, c.camera));
    Call(ctrl, "LiveStart");
    // Compared with a count taken now, as pictures from the first session may still be included in
    // the total.
    const auto shown = ctrl.PicturesShown();
    EXPECT_TRUE(PumpUntil([&] { return ctrl.PicturesShown() > shown + 2; }, 8s));
    EXPECT_LT(Timed([&] { Call(ctrl, "Close"); }), kCallBound);
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique, so
// "closes mid-frame" on camera 1 becomes closes_mid_frame_jpeg.
INSTANTIATE_TEST_SUITE_P(Faults, VideoFault, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& p) {
                             std::string name = p.param.name;
                             for (char& ch : name)
                                 if (ch == ' ' || ch == '-')
                                     ch = '_';
                             return name + (p.param.camera == 1 ? "_jpeg" : "_mpeg");
                         });

// Faults met while connecting: the call returns within its limits, no
// receiver outlives Close and nothing is left blocking the thread.
struct ConnectCase {
    // Used unchanged as the test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::function<void(sim::FaultConfig&)> faults;
};

class VideoConnectFault : public ::testing::TestWithParam<ConnectCase> {
  protected:
    ShortLimits limits_;
};

TEST_P(VideoConnectFault, CallsStayBoundedAndCloseEndsEverything) {
    sim::SimulatorConfig config;
    // Set before the simulator starts, so the fault is there from the first connection on.
    GetParam().faults(config.faults);
    auto device = StartSimulator(config);
    ASSERT_TRUE(device);
    TempDir dir;
    CVideoCtrl ctrl;
    ctrl.MoveWindow(176, 144);
    Call(ctrl, "SetUserName", {Text("demo")});
    Call(ctrl, "SetPassWord", {Text("demo")});
    // Only the time is checked, since some of these faults may still let the login through.
    EXPECT_LT(Timed([&] { Call(ctrl, "SetServerIP", {Text(device->address())}); }), kCallBound);
    EXPECT_LT(Timed([&] {
                  Call(ctrl, "LiveStart");
                  Call(ctrl, "StartSaveImage", {Text(dir / "rec")});
                  Pump(1500ms);
              }),
              1500ms + kCallBound);
    EXPECT_EQ(ctrl.PicturesShown(), 0u);
    Call(ctrl, "StopSaveImage");
    EXPECT_LT(Timed([&] { Call(ctrl, "Close"); }), kCallBound);
    EXPECT_FALSE(ctrl.HasReceiver());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VideoConnectFault,
    ::testing::Values(
        ConnectCase{"silent", [](sim::FaultConfig& f) { f.silence = true; }},
        ConnectCase{"refuses_frame_port",
                    [](sim::FaultConfig& f) { f.frame_accept = sim::FrameAccept::refuse; }},
        ConnectCase{"never_accepts_frame_port",
                    [](sim::FaultConfig& f) { f.frame_accept = sim::FrameAccept::never_accept; }},
        ConnectCase{"no_ackstart", [](sim::FaultConfig& f) { f.start_without_ackstart = true; }},
        ConnectCase{"garbage", [](sim::FaultConfig& f) { f.garbage = true; }}),
    [](const ::testing::TestParamInfo<ConnectCase>& p) { return std::string(p.param.name); });

// A reply cut by the device closing the connection in the middle of it.
TEST(VideoCutLine, ReplyCutByACloseIsNotTakenForAPort) {
    ShortLimits limits;
    const std::string address = RandomLoopbackAddress();
    // Sends six letters without a line end and closes, so the control is left with a partial
    // reply.
    BarePeer peer([](const std::string&) { return BarePeer::Step{"ACKSTA", true}; });
    ASSERT_TRUE(peer.Listen(address));
    CVideoCtrl ctrl;
    Call(ctrl, "SetUserName", {Text("demo")});
    Call(ctrl, "SetPassWord", {Text("demo")});
    EXPECT_LT(Timed([&] { Call(ctrl, "SetServerIP", {Text(address)}); }), kCallBound);
    EXPECT_FALSE(ctrl.IsStarted());
    EXPECT_FALSE(ctrl.HasReceiver());
    EXPECT_LT(Timed([&] { Pump(500ms); }), 500ms + kCallBound);
    EXPECT_LT(Timed([&] { Call(ctrl, "Close"); }), kCallBound);
}

}  // namespace
}  // namespace tarn::reliability
