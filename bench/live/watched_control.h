// A real video control on this thread's event loop, driven through its
// dispatch interface as a container drives it, with a note of every live
// picture it paints: the frame's sequence number and the latency from the
// simulator's send time to the moment the window surface was presented.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/live/live_support.h"
#include "platform/event_loop.h"
#include "platform/variant.h"
#include "sim/sim_config.h"
#include "video/video_ctrl.h"

namespace tarn::bench {

class WatchedControl {
  public:
    WatchedControl(int width, int height) {
        ctrl_.MoveWindow(width, height);
        ctrl_.SetPresentCallback([this](const platform::Surface&) { OnPresent(); });
    }
    ~WatchedControl() { ctrl_.SetPresentCallback(nullptr); }

    platform::Variant Call(const std::string& name, std::vector<platform::Variant> args = {}) {
        const auto id = ctrl_.GetIDOfName(name);
        if (!id)
            return {};
        return ctrl_.Invoke(*id, platform::COleControl::InvokeKind::method, args);
    }
    // Sets the credentials and camera and connects; LoggedIn() turns true
    // once the loop has delivered the login reply.
    bool Connect(const std::string& address, int camera) {
        Call("SetUserName", {platform::Variant::Text(sim::kDefaultDemoUser)});
        Call("SetPassWord", {platform::Variant::Text(sim::kDefaultDemoPassword)});
        Call("Setcamera", {platform::Variant::I2(static_cast<std::int16_t>(camera))});
        return Call("SetServerIP", {platform::Variant::Text(address)}).as_bool();
    }
    bool LoggedIn() {
        const auto id = ctrl_.GetIDOfName("GetAckstr");
        return id && ctrl_.Invoke(*id, platform::COleControl::InvokeKind::property_get)
                             .as_text()
                             .rfind("ACKUSERLOGIN", 0) == 0;
    }

    // Notes are kept only while measuring.
    void Measure(bool on) { measuring_ = on; }
    const std::vector<double>& LatenciesMs() const { return latencies_ms_; }
    const std::vector<std::uint32_t>& Sequences() const { return sequences_; }
    // Frames the control received but never painted during the measurement:
    // gaps between the sequence numbers of consecutive painted frames.
    std::uint64_t Gaps() const {
        std::uint64_t gaps = 0;
        for (std::size_t i = 1; i < sequences_.size(); ++i)
            if (sequences_[i] > sequences_[i - 1] + 1)
                gaps += sequences_[i] - sequences_[i - 1] - 1;
        return gaps;
    }
    video::CVideoCtrl& control() { return ctrl_; }

  private:
    void OnPresent() {
        const std::uint64_t shown = ctrl_.PicturesShown();
        if (shown == shown_)
            return;  // a present without a new picture (failed decode, background)
        shown_ = shown;
        if (!measuring_)
            return;
        const FrameStamp stamp = StampOf(ctrl_.LastShownHeader());
        latencies_ms_.push_back(static_cast<double>(NowMicros() - stamp.send_us) / 1000.0);
        sequences_.push_back(stamp.sequence);
    }

    video::CVideoCtrl ctrl_;
    std::uint64_t shown_ = 0;
    bool measuring_ = false;
    std::vector<double> latencies_ms_;
    std::vector<std::uint32_t> sequences_;
};

}  // namespace tarn::bench
