/*
 * Drives the video control through named automation calls and remembers which camera is live.
 * connect() hands over credentials and address, then pumps the container until the login reply
 * shows up. The container is held by plain pointer and must outlive this object, which owns its
 * control handle. bitmap_complete() stands apart and looks only at a file.
 */
#include "video_control.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarn::front {

VideoControl::VideoControl(Container& container, std::unique_ptr<ControlHandle> control)
    : container_(&container), control_(std::move(control)) {}

VideoControl VideoControl::create(Container& container) {
    return VideoControl(container, container.create(kVideoProgId));
}

std::string VideoControl::last_reply() {
    return as_text(control_->call("GetAckstr"));
}

void VideoControl::connect(const std::string& host, const Credentials& creds,
                           std::chrono::milliseconds limit) {
    control_->call("SetUserName", {creds.user});
    control_->call("SetPassWord", {creds.password});
    if (!as_bool(control_->call("SetServerIP", {host}))) {
        throw std::runtime_error("cannot reach the device at " + host + " port 1600");
    }
    // The login reply arrives after SetServerIP returns; it is the last line
    // the control received until something else comes.
    std::string reply;
    bool answered = container_->pump_until(
        [&] {
            // The reply is copied inside the predicate because a later message may replace it in
            // the control before it is parsed below.
            reply = last_reply();
            return reply.find("ACKUSERLOGIN") != std::string::npos;
        },
        limit);
    if (!answered)
        throw std::runtime_error("the device at " + host + " did not answer the login");
    // 12 is the length of ACKUSERLOGIN; strtol skips blanks, so "ACKUSERLOGIN 1" gives 1 and
    // passes, while 3 is refused.
    const char* digits = reply.c_str() + reply.find("ACKUSERLOGIN") + 12;
    long level = std::strtol(digits, nullptr, 10);
    if (level > 2)
        throw std::runtime_error("login not accepted for user " + creds.user);
}

void VideoControl::close() {
    control_->call("Close");
}

void VideoControl::show_camera(int camera) {
    // Asking again for the camera already live repeats the start without a stop.
    if (live_ && camera != camera_)
        control_->call("LiveStop");
    camera_ = camera;
    control_->call("Setcamera", {static_cast<std::int32_t>(camera)});
    control_->call("LiveStart");
    live_ = true;
}

void VideoControl::stop_live() {
    if (live_)
        control_->call("LiveStop");
    live_ = false;
}

void VideoControl::start_recording(const std::string& base) {
    control_->call("StartSaveImage", {base});
}
void VideoControl::stop_recording() {
    control_->call("StopSaveImage");
}
void VideoControl::request_snapshot(const std::string& path) {
    control_->call("SaveSinglePicture", {path});
}
bool VideoControl::play(const std::string& path) {
    return as_bool(control_->call("PlayStart", {path}));
}
void VideoControl::stop_playing() {
    control_->call("PlayStop");
}

bool bitmap_complete(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[6];
    if (!in.read(reinterpret_cast<char*>(h), 6) || h[0] != 'B' || h[1] != 'M')
        return false;
    // Bytes 2 to 5 hold the file size, low byte first: 36 10 0E 00 is 0x0E1036, or 921654 bytes.
    // While the file is still growing, its real size falls short of that.
    std::uintmax_t want = std::uintmax_t{h[2]} | (std::uintmax_t{h[3]} << 8) |
                          (std::uintmax_t{h[4]} << 16) | (std::uintmax_t{h[5]} << 24);
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == want && !ec;
}

}  // namespace tarn::front
