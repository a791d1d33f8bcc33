// Settings of the device simulator: accounts, cameras, status scenario and
// fault modes. Plain data; the simulator copies what it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::sim {

// The demo account's password when nothing else is configured. It is a
// documented setting (SimulatorConfig::demo_password, or the environment
// variable TARN_SIM_DEMO_PASSWORD for `tarn sim`), never a hidden one.
inline constexpr const char* kDefaultDemoUser = "demo";
inline constexpr const char* kDefaultDemoPassword = "demo";

struct Account {
    std::string user;
    std::string password;
    // Level answered in ACKUSERLOGIN. 2 or below is an accepted login; the
    // simulator lets 1 and below operate the device (PTZ, alarm outputs,
    // clock, captions, reset) and 2 only watch (polls, reads, live streams).
    int level = 0;
};

enum class PictureKind { jpeg, mpeg1 };

struct CameraConfig {
    int number = 1;  // 1 to 16
    PictureKind kind = PictureKind::jpeg;
    int width = 352;  // MPEG-1: even, at most 352 x 288
    int height = 288;
    int frames_per_second = 25;
    int jpeg_quality = 90;
    int mpeg_quantiser = 4;  // raised automatically when a picture would exceed 60000 bytes
};

// Camera 1 JPEG and camera 2 MPEG-1 at 352x288, camera 3 JPEG and camera 4
// MPEG-1 at 176x144; all at 25 frames per second.
std::vector<CameraConfig> default_cameras();

// The device's status as the five polls report it.
struct DeviceStatus {
    int digital_inputs = 0;  // bit n-1 set: input n active
    int motion = 0;          // bit n-1 set: motion on camera n
    int video_loss = 0;      // bit n-1 set: camera n has lost its signal
    int hdd_percent = 35;    // disk usage, 0 to 100
    int hdd_state = 0;       // 0 healthy, 1 full
    int ptz_capacity = 15;   // bit n-1 set: camera n has a PTZ head (cameras 1-4)
    int ptz_camera = 0;      // camera of the last PTZ command, 0 before any
    int alarm_outputs = 4;   // number of alarm outputs (the state is kept by SETALARMOUT)
};

// A timed change of the status. `at` counts from the simulator's start; when
// Scenario::loop is non-zero the steps repeat with that period.
struct ScenarioStep {
    std::chrono::milliseconds at{0};
    std::function<void(DeviceStatus&)> change;
};

struct Scenario {
    std::vector<ScenarioStep> steps;
    std::chrono::milliseconds loop{0};
};

// Motion, inputs and video loss coming and going per camera and the disk
// filling up to full, looping every 60 seconds.
Scenario demo_scenario();

enum class FrameAccept {
    normal,        // listen and accept the frame connection
    refuse,        // announce a port on which nothing listens
    never_accept,  // listen but never accept (connects succeed, nothing is ever sent)
};

// Fault modes. All off by default; any combination may be set.
struct FaultConfig {
    bool silence = false;  // read and record every line, answer none
    bool garbage = false;  // answer every line with a line of random bytes
    // Above 0: every reply is written in pieces of this many bytes, every
    // frame in pieces of split_frame_bytes, each piece a separate send.
    int split_reply_bytes = 0;
    int split_frame_bytes = 0;
    int split_pause_us = 200;  // pause between pieces, so that they arrive apart
    int close_after_lines =
        0;  // above 0: answer this many lines, then close the command connection
    // Close the frame connection in the middle of the frame that follows
    // close_frame_after whole frames.
    bool close_frame_mid = false;
    int close_frame_after = 0;
    int junk_between_frames = 0;  // bytes of junk written before every frame after the first
    FrameAccept frame_accept = FrameAccept::normal;
    bool start_without_ackstart = false;  // answer START with an error line, open no frame port
    int reply_delay_ms = 0;               // wait this long before every reply
};

struct SimulatorConfig {
    std::string address = "127.0.0.1";  // IPv4 address to listen on (loopback only)
    std::uint16_t command_port = 1600;  // 0: any free port (see Simulator::command_port)
    bool demo_account = true;
    std::string demo_user = kDefaultDemoUser;
    std::string demo_password = kDefaultDemoPassword;
    int demo_level = 0;
    std::vector<Account> accounts;  // in addition to the demo account
    std::vector<CameraConfig> cameras = default_cameras();
    DeviceStatus status;
    Scenario scenario;   // none by default: the status changes only through the API
    FaultConfig faults;  // global; Simulator::set_session_faults overrides per session
    // Receives one human-readable line per event (lines received, with the
    // password of a login masked; connections). Called from the simulator's
    // threads; null for none.
    std::function<void(const std::string&)> log;
    // Received bytes kept per session; beyond it they are logged, not kept.
    std::size_t record_limit_bytes = std::size_t{4} << 20;
    // Command connections beyond this many open sessions are closed at once.
    std::size_t max_sessions = 256;
};

}  // namespace tarn::sim
