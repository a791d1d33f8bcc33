// Session cases the simulator does not stage, against a scripted device:
// ACKSTART without a port, a second ACKSTART, replies read synchronously.
#include "../video/line_peer.h"
#include "video_fixture.h"

namespace video::testing {
namespace {

std::unique_ptr<LinePeer> StartPeer(LinePeer::Answer answer, std::string& address) {
    for (int i = 0; i < 20; ++i) {
        auto peer = std::make_unique<LinePeer>(answer);
        address = RandomLoopbackAddress();
        if (peer->Listen(address))
            return peer;
    }
    return nullptr;
}

TEST(VideoSession, AckstartWithoutAPortStartsAReceiverThatEndsByItself) {
    std::string address;
    auto peer = StartPeer(
        [](const std::string& line) { return line == "START" ? std::string("ACKSTART\n") : ""; },
        address);
    ASSERT_TRUE(peer);
    CVideoCtrl ctrl;
    CallBool(ctrl, "Setcamera", 2);
    ASSERT_TRUE(CallBool(ctrl, "SetServerIP", address));
    // ACKSTART was handled inside SetServerIP, before the login line left.
    EXPECT_EQ(Ackstr(ctrl), "ACKSTART");
    EXPECT_TRUE(ctrl.IsStarted());
    EXPECT_TRUE(ctrl.HasReceiver());
    // The command channel goes on: the live-on line reaches the device and
    // nothing is read for it.
    EXPECT_TRUE(CallBool(ctrl, "LiveStart"));
    EXPECT_TRUE(PumpUntil([&] { return peer->Lines().size() >= 3; }, 3s));
    const auto lines = peer->Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "START");
    EXPECT_EQ(lines[1], "USERLOGIN  ");
    EXPECT_EQ(lines[2], "SETCAMERA 1 ID 0 CAMERA 2 ANIMATION 1");
    Pump(50ms);
    EXPECT_EQ(ctrl.FramesConsumed(), 0u);
    // The camera number is sign-extended into the line.
    CallBool(ctrl, "Setcamera", -1);
    CallBool(ctrl, "LiveStop");
    EXPECT_TRUE(PumpUntil([&] { return peer->Lines().size() >= 4; }, 3s));
    EXPECT_EQ(peer->Lines().back(), "SETCAMERA 1 ID 0 CAMERA -1 ANIMATION 0");
    EXPECT_TRUE(CallBool(ctrl, "Close"));
}

TEST(VideoSession, ASecondAckstartReplacesTheReceiver) {
    std::string address;
    auto peer = StartPeer(
        [](const std::string& line) {
            if (line == "START")
                return std::string("ACKSTART 0\n");
            if (line.rfind("USERLOGIN", 0) == 0)
                return std::string("ACKSTART 0\n");
            return std::string();
        },
        address);
    ASSERT_TRUE(peer);
    CVideoCtrl ctrl;
    ASSERT_TRUE(CallBool(ctrl, "SetServerIP", address));
    EXPECT_EQ(ctrl.ReceiversStarted(), 1);
    // The second ACKSTART arrives as a notification while the loop is idle.
    EXPECT_TRUE(PumpUntil([&] { return ctrl.ReceiversStarted() == 2; }, 3s));
    EXPECT_TRUE(ctrl.HasReceiver());
    CallBool(ctrl, "Close");
    EXPECT_FALSE(ctrl.HasReceiver());
}

TEST(VideoSession, AUserNameWithRemoteloginWaitsForTheReplyToTheLoginLine) {
    std::string address;
    auto peer = StartPeer(
        [](const std::string& line) {
            if (line == "START")
                return std::string("ACKSTART 0\n");
            return std::string("ACKUSERLOGIN 1\n");
        },
        address);
    ASSERT_TRUE(peer);
    CVideoCtrl ctrl;
    CallBool(ctrl, "SetUserName", "REMOTELOGIN");
    ASSERT_TRUE(CallBool(ctrl, "SetServerIP", address));
    // Read within SetServerIP, without running the loop.
    EXPECT_EQ(Ackstr(ctrl), "ACKUSERLOGIN 1");
    CallBool(ctrl, "Close");
}

TEST(VideoSession, WithoutAConnectionCommandsWriteNothingAndCloseStillWaits) {
    CVideoCtrl ctrl;
    EXPECT_TRUE(CallBool(ctrl, "LiveStart"));
    EXPECT_TRUE(CallBool(ctrl, "LiveStop"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(CallBool(ctrl, "Close"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_EQ(Ackstr(ctrl), "");
}

TEST(VideoSession, GetAckstrCannotBeWritten) {
    CVideoCtrl ctrl;
    const auto id = ctrl.GetIDOfName("GetAckstr");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    const pf::Variant v = pf::Variant::Text("x");
    try {
        ctrl.Invoke(*id, pf::COleControl::InvokeKind::property_put, std::span(&v, 1));
        ADD_FAILURE() << "writing GetAckstr succeeded";
    } catch (const pf::AutomationError& e) {
        EXPECT_EQ(e.code(), pf::CTL_E_SETNOTSUPPORTED);
    }
}

}  // namespace
}  // namespace video::testing
