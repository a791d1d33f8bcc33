// The device simulator: a networked video recorder on the loopback network.
//
// It listens for command connections (text lines, one reply per line), opens
// a frame port for each session that sends START, checks logins against its
// accounts, answers the status polls from a status that a scenario or the API
// changes, keeps captions, a clock, alarm outputs and the PTZ commands it
// received, and streams live JPEG or MPEG-1 pictures per camera. Every line
// received is recorded byte for byte, so tests can assert what reached the
// wire. Runs on its own threads; all methods are thread-safe.
//
//   tarn::sim::SimulatorConfig config;
//   config.address = "127.0.0.7";
//   tarn::sim::Simulator device(config);
//   device.start();                      // throws std::system_error if it cannot listen
//   ... connect to device.address():device.command_port() ...
//   auto line = device.wait_for_line(
//       [](const tarn::sim::ReceivedLine& l) { return l.text == "END"; },
//       std::chrono::seconds(2));
//
// Reply lines (one per received line, ended by a line feed):
//   START                     ACKSTART <port>
//   USERLOGIN <user> <pw>     ACKUSERLOGIN <level>       (3 when refused)
//   PTZSTATUS                 ACKPTZSTATUS <capacity> <camera>
//   GETALARMOUTSTATE          ACKGETALARMOUTSTATE <outputs> <state bits>
//   GETFRAMESTATUS            ACKGETFRAMESTATUS <inputs> <motion> <video loss>
//   GETHDDPERCENT             ACKGETHDDPERCENT <percent>
//   CHECKHDDSTATE             ACKCHECKHDDSTATE <0 healthy | 1 full>
//   GETTAGOFCAMERA <n>        ACKGETTAGOFCAMERA <caption, spaces as byte 3>
//   GETTIME                   ACKGETTIME YYYY-MM-DD HH:MM:SS
//   other known commands      OK <keyword>
//   anything else, or a known command it cannot carry out
//                             ERROR <reason>
#pragma once

#include "sim/sim_config.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::sim {

struct ReceivedLine {
    int session = 0;  // 1 for the first command connection, then 2, 3, ...
    std::chrono::system_clock::time_point time;
    std::string text;  // as received, without its line feed (a carriage return before it is kept)
    // The text with the password of a login line replaced by "***".
    std::string masked() const;
};

struct PtzCommand {
    int session = 0;
    std::string keyword;  // e.g. "PTZUPSTART"
    int camera = 0;
    std::optional<int> param;
};

struct SessionInfo {
    int id = 0;
    bool command_open = false;      // the command connection is still open
    int login_level = 3;            // level of the last login on this session, 3 before any
    std::uint16_t frame_port = 0;   // the port ACKSTART announced, 0 before START
    int frame_connections = 0;      // frame connections accepted so far
    std::vector<int> live_cameras;  // cameras streaming on this session now
    std::uint64_t frames_sent = 0;  // whole frames written on the frame connection
};

// Device clock as year, month (1-12), day, hour, minute, second.
struct DeviceTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int weekday = 0;  // 0 Sunday to 6 Saturday
};

class Simulator {
  public:
    explicit Simulator(SimulatorConfig config = {});
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds and listens, then serves on background threads until stop().
    // Throws std::system_error when it cannot listen (or the address is not
    // a loopback one), std::invalid_argument for a camera it cannot show.
    void start();
    // Closes every connection and joins every thread. Safe to call twice.
    void stop();

    const std::string& address() const;
    std::uint16_t command_port() const;  // the bound port (useful with port 0)

    // Fault modes: global ones apply to every session without its own.
    void set_faults(const FaultConfig& faults);
    void set_session_faults(int session, const FaultConfig& faults);

    // Status as the polls report it.
    void update_status(const std::function<void(DeviceStatus&)>& change);
    DeviceStatus status() const;

    // What the device keeps.
    std::string caption(int camera) const;
    DeviceTime device_time() const;
    int alarm_output_state() const;  // bit n-1 set: output n on
    std::vector<PtzCommand> ptz_commands() const;
    int reset_count() const;

    // The record of what arrived on the command connections.
    std::vector<SessionInfo> sessions() const;
    std::string received_bytes(int session) const;     // raw bytes, in arrival order
    std::vector<ReceivedLine> received_lines() const;  // all sessions, in arrival order
    // First recorded line (earlier ones included) that matches, waiting at
    // most `timeout` for one to arrive.
    std::optional<ReceivedLine> wait_for_line(const std::function<bool(const ReceivedLine&)>& match,
                                              std::chrono::milliseconds timeout) const;
    // Waits until `done` holds for the sessions, at most `timeout`.
    bool wait_for_sessions(const std::function<bool(const std::vector<SessionInfo>&)>& done,
                           std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The picture a camera shows for a given picture number, as packed RGB (r, g,
// b per pixel, rows top down), before compression. Layout, so that viewers
// can check it at known points: the top two thirds are eight vertical colour
// bars of equal width, left to right white, yellow, cyan, green, magenta,
// red, blue, black (full 255/0 values); the bottom third is dark grey (32)
// with a white box that moves one step per picture and, in white, the
// caption and date, then in larger type the picture number and the time of
// day, drawn in a 5x7 font; the last rows stay dark grey.
std::vector<std::uint8_t> render_test_pattern(int width, int height, std::uint64_t picture_number,
                                              const std::string& caption,
                                              const std::string& time_text);

}  // namespace tarn::sim
