// One command connection and what it started: the frame port announced by
// START, the frame connections accepted on it and the live streams sent on
// the newest of them. Two threads: one reads commands and answers them, one
// accepts frame connections and writes frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "sim/command_handler.h"
#include "sim/shared_state.h"
#include "sim/socket_io.h"

namespace tarn::sim {

class Session final : public SessionHooks {
  public:
    Session(int id, Fd command, SharedState& shared);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    void request_stop();
    // Joins the threads that have ended; with `wait`, all of them.
    void join(bool wait);
    bool finished() const;

    void set_faults(const FaultConfig& faults);
    SessionInfo info() const;

    // SessionHooks, called on the command thread.
    int session_id() const override { return id_; }
    int login_level() const override;
    void set_login_level(int level) override;
    std::optional<std::uint16_t> open_frame_port() override;
    void set_live(int camera, bool on) override;
    void end_session() override;

  private:
    struct FrameConnection {
        Fd fd;
        std::uint64_t whole_frames = 0;
        std::map<int, std::uint32_t> sequence;  // per camera
    };

    FaultConfig faults() const;
    void command_loop();
    bool answer(const std::string& reply, const FaultConfig& faults);
    void frame_loop();
    void send_frame(int camera, FrameConnection& conn, bool& keep);
    std::string garbage_line();
    std::vector<std::uint8_t> junk(std::size_t size);
    void pause_ms(int ms);

    const int id_;
    SharedState& shared_;
    Fd command_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> command_done_{false};
    std::atomic<bool> frame_done_{false};
    std::thread command_thread_;
    std::thread frame_thread_;
    std::uint64_t random_state_;

    mutable std::mutex mutex_;  // guards everything below
    std::optional<FaultConfig> faults_;
    int login_level_ = 3;
    std::uint16_t frame_port_ = 0;
    Fd new_listener_;  // handed from the command thread to the frame thread
    bool accepting_ = true;
    Fd refuser_;  // bound, never listening: refuses frame connections
    std::set<int> live_;
    bool frame_thread_started_ = false;
    bool command_open_ = true;
    std::chrono::steady_clock::time_point command_closed_at_;
    int frame_connections_ = 0;
    std::uint64_t frames_sent_ = 0;
};

}  // namespace tarn::sim
