// The video control against the real simulator over loopback: login, live
// JPEG and MPEG pictures painted at each screen depth, the live-stream
// commands, Close, a second SetServerIP, and the simulator's fault modes.
#include "video_fixture.h"

#include "../video/temp_dir.h"

#include "platform/surface.h"

#include <chrono>
#include <thread>

namespace video::testing {
namespace {

struct LiveCase {
    int depth;
    int camera;  // 1 sends JPEG pictures, 2 MPEG-1
};

class LiveView : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveView, ThePatternIsPaintedStretchedIntoTheWindow) {
    const LiveCase c = GetParam();
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    ASSERT_TRUE(pf::Screen::set_depth(c.depth));
    CVideoCtrl ctrl;
    ctrl.MoveWindow(320, 240);
    ASSERT_TRUE(Login(ctrl, *sim, c.camera));
    EXPECT_TRUE(ctrl.HasReceiver());
    EXPECT_EQ(Ackstr(ctrl), "ACKUSERLOGIN 0");

    EXPECT_TRUE(CallBool(ctrl, "LiveStart"));
    ASSERT_TRUE(PumpUntil([&] { return ctrl.PicturesShown() >= 3; }));
    EXPECT_EQ(ctrl.PictureWidth(), 352);
    EXPECT_EQ(ctrl.PictureHeight(), 288);
    const pf::Surface& s = ctrl.GetSurface();
    EXPECT_EQ(s.bits_per_pixel(), c.depth);
    ExpectColourBars(s);
    // The picture's bottom third (dark grey) is stretched to the bottom rows.
    EXPECT_TRUE(Near(s.GetPixel(4, 238), {32, 32, 32}, 24)) << Describe(s.GetPixel(4, 238));

    EXPECT_TRUE(CallBool(ctrl, "LiveStop"));
    ASSERT_TRUE(PumpUntil([&] {
        return CountLines(*sim, "SETCAMERA 1 ID 0 CAMERA " + std::to_string(c.camera) +
                                    " ANIMATION 0") == 1;
    }));
    Pump(50ms);
    const std::string last = Ackstr(ctrl);
    EXPECT_EQ(last, "OK SETCAMERA");
    EXPECT_TRUE(CallBool(ctrl, "Close"));
    EXPECT_FALSE(ctrl.HasReceiver());
    const std::string cam = std::to_string(c.camera);
    EXPECT_EQ(CountLines(*sim, "START"), 1);
    EXPECT_EQ(CountLines(*sim, "USERLOGIN demo demo"), 1);
    EXPECT_EQ(CountLines(*sim, "SETCAMERA 1 ID 0 CAMERA " + cam + " ANIMATION 1"), 1);
    EXPECT_EQ(CountLines(*sim, "SETCAMERA 1 ID 0 CAMERA " + cam + " ANIMATION 0"), 1);
    EXPECT_TRUE(sim->wait_for_line([](const auto& l) { return l.text == "END"; }, 2s));
    EXPECT_EQ(CountLines(*sim, "END"), 1);
    EXPECT_EQ(Ackstr(ctrl), last);  // the last line received stays
}

INSTANTIATE_TEST_SUITE_P(DepthsAndCameras, LiveView,
                         ::testing::Values(LiveCase{16, 1}, LiveCase{24, 1}, LiveCase{32, 1},
                                           LiveCase{16, 2}, LiveCase{24, 2}, LiveCase{32, 2}),
                         [](const auto& p) {
                             return std::string(p.param.camera == 1 ? "Jpeg" : "Mpeg") +
                                    std::to_string(p.param.depth);
                         });

TEST(LiveSession, SetServerIPOnAStreamingControlStartsAFreshSession) {
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    CVideoCtrl ctrl;
    ctrl.MoveWindow(176, 144);
    ASSERT_TRUE(Login(ctrl, *sim, 1));
    CallBool(ctrl, "LiveStart");
    ASSERT_TRUE(PumpUntil([&] { return ctrl.PicturesShown() >= 2; }));

    ASSERT_TRUE(CallBool(ctrl, "SetServerIP", sim->address()));
    EXPECT_EQ(CountLines(*sim, "END"), 0);  // no END for the old session
    EXPECT_EQ(CountLines(*sim, "START"), 2);
    ASSERT_TRUE(sim->wait_for_sessions(
        [](const auto& s) { return s.size() == 2 && s[0].frame_connections == 1; }, 3s));
    EXPECT_EQ(ctrl.ReceiversStarted(), 2);
    const auto shown = ctrl.PicturesShown();
    CallBool(ctrl, "LiveStart");
    EXPECT_TRUE(PumpUntil([&] { return ctrl.PicturesShown() >= shown + 2; }));
    // The first session's command connection was closed by the control.
    EXPECT_TRUE(sim->wait_for_sessions([](const auto& s) { return !s[0].command_open; }, 3s));
    CallBool(ctrl, "Close");
}

TEST(LiveSession, DestroyingAStreamingControlEndsItsSessionAndFinishesItsRecording) {
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    TempDir dir;
    {
        CVideoCtrl ctrl;
        ASSERT_TRUE(Login(ctrl, *sim, 3));
        CallBool(ctrl, "LiveStart");
        CallBool(ctrl, "StartSaveImage", dir / "kept");
        ASSERT_TRUE(PumpUntil([&] { return ctrl.FramesRecorded() >= 3; }));
    }
    // No END, but both connections closed and the movie complete.
    EXPECT_TRUE(sim->wait_for_sessions([](const auto& s) { return !s[0].command_open; }, 3s));
    EXPECT_EQ(CountLines(*sim, "END"), 0);
    const auto movie = ReadFileBytes(dir / "kept.mov");
    ASSERT_GT(movie.size(), 8u);
    EXPECT_EQ(std::string(movie.begin() + 4, movie.begin() + 8), "mdat");
}

TEST(LiveSession, ARefusedConnectionReturnsFalseAndALaterSetServerIPIsAccepted) {
    CVideoCtrl ctrl;
    // Nothing listens on this loopback address.
    EXPECT_FALSE(CallBool(ctrl, "SetServerIP", RandomLoopbackAddress()));
    EXPECT_FALSE(ctrl.IsConnecting());
    EXPECT_FALSE(ctrl.IsStarted());
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    EXPECT_TRUE(Login(ctrl, *sim, 1));
    EXPECT_TRUE(ctrl.IsStarted());
}

TEST(LiveSession, ADeviceThatNeverSendsAckstartLeavesTheControlConnecting) {
    tarn::sim::SimulatorConfig config;
    config.faults.start_without_ackstart = true;
    auto sim = StartSimulator(config);
    ASSERT_TRUE(sim);
    CVideoCtrl ctrl;
    EXPECT_TRUE(CallBool(ctrl, "SetServerIP", sim->address()));
    EXPECT_TRUE(ctrl.IsConnecting());
    EXPECT_FALSE(ctrl.HasReceiver());
    EXPECT_FALSE(CallBool(ctrl, "SetServerIP", sim->address()));
    // Only START and the login line pass the gate until ACKSTART comes.
    CallBool(ctrl, "LiveStart");
    CallBool(ctrl, "Close");
    Pump(100ms);
    EXPECT_EQ(CountLines(*sim, "SETCAMERA 1 ID 0 CAMERA 1 ANIMATION 1"), 0);
    EXPECT_EQ(CountLines(*sim, "END"), 0);
    EXPECT_EQ(CountLines(*sim, "USERLOGIN  "), 1);  // empty credentials
}

TEST(LiveSession, ThirdFrameIsDroppedWhileTheWindowThreadIsBusy) {
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    CVideoCtrl ctrl;
    ASSERT_TRUE(Login(ctrl, *sim, 3));  // 176 x 144 JPEG at 25 a second
    CallBool(ctrl, "LiveStart");
    // The window thread does not run: frames pile up in the receiver.
    ASSERT_TRUE(sim->wait_for_sessions(
        [](const auto& s) { return !s.empty() && s[0].frames_sent >= 8; }, 5s));
    ASSERT_NE(ctrl.FrameStore(), nullptr);
    // The receiver runs at idle priority: on a loaded machine it may still be
    // catching up with what the device sent. The queue never holds more than
    // two frames, however many arrive.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ctrl.FrameStore()->QueuedCount() < 2u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ctrl.FrameStore()->QueuedCount(), 2u);
    EXPECT_TRUE(PumpUntil([&] { return ctrl.FramesConsumed() >= 2u; }, 2s));
    CallBool(ctrl, "Close");
}

struct FaultCase {
    const char* name;
    std::function<void(tarn::sim::FaultConfig&)> set;
    std::uint64_t expect_at_least;  // frames that reach the window (at most, when it ends)
    bool stream_ends;               // no more frames after that
};

class LiveFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LiveFaults, TheFrameReaderCopesWithTheDevicesFaults) {
    const FaultCase& c = GetParam();
    tarn::sim::SimulatorConfig config;
    c.set(config.faults);
    auto sim = StartSimulator(config);
    ASSERT_TRUE(sim);
    CVideoCtrl ctrl;
    ctrl.MoveWindow(176, 144);
    ASSERT_TRUE(Login(ctrl, *sim, 3));
    CallBool(ctrl, "LiveStart");
    // A frame that finds two waiting is dropped, so a busy machine may show
    // fewer than the device sent before it stopped.
    const std::uint64_t wait_for =
        c.stream_ends ? std::min<std::uint64_t>(c.expect_at_least, 1) : c.expect_at_least;
    if (wait_for > 0) {
        EXPECT_TRUE(PumpUntil([&] { return ctrl.PicturesShown() >= wait_for; }))
            << "shown " << ctrl.PicturesShown();
    }
    Pump(600ms);
    if (c.stream_ends) {
        const auto shown = ctrl.PicturesShown();
        Pump(400ms);
        EXPECT_EQ(ctrl.PicturesShown(), shown);  // nothing after the end
        EXPECT_LE(shown, c.expect_at_least);
    } else {
        ExpectColourBars(ctrl.GetSurface());
    }
    // The command channel is unaffected.
    CallBool(ctrl, "LiveStop");
    EXPECT_TRUE(sim->wait_for_line(
        [](const auto& l) { return l.text == "SETCAMERA 1 ID 0 CAMERA 3 ANIMATION 0"; }, 2s));
    CallBool(ctrl, "Close");
    EXPECT_FALSE(ctrl.HasReceiver());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LiveFaults,
    ::testing::Values(
        FaultCase{"JunkBetweenFrames", [](auto& f) { f.junk_between_frames = 300; }, 5, false},
        FaultCase{"SplitSegments",
                  [](auto& f) {
                      f.split_frame_bytes = 500;
                      f.split_pause_us = 300;
                  },
                  5, false},
        FaultCase{"ClosedMidFrame",
                  [](auto& f) {
                      f.close_frame_mid = true;
                      f.close_frame_after = 3;
                  },
                  3, true},
        FaultCase{"FramePortRefused",
                  [](auto& f) { f.frame_accept = tarn::sim::FrameAccept::refuse; }, 0, true},
        FaultCase{"FramePortNeverAccepts",
                  [](auto& f) { f.frame_accept = tarn::sim::FrameAccept::never_accept; }, 0, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace video::testing
