// The record of everything received on the command connections: raw bytes
// per session and the lines cut from them, with a wait for a matching line.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace tarn::sim {

class WireRecord {
  public:
    WireRecord(std::size_t limit_per_session, std::function<void(const std::string&)> log)
        : limit_(limit_per_session), log_(std::move(log)) {}

    void add_bytes(int session, const char* data, std::size_t size);
    void add_line(int session, const std::string& text);
    // An event worth a log line (connections, closes); never a received line.
    void note(int session, const std::string& what);

    std::string bytes(int session) const;
    std::vector<ReceivedLine> lines() const;
    std::optional<ReceivedLine> wait_for(const std::function<bool(const ReceivedLine&)>& match,
                                         std::chrono::milliseconds timeout) const;

  private:
    void log(int session, const std::string& text) const;

    const std::size_t limit_;
    const std::function<void(const std::string&)> log_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<int, std::string> bytes_;
    std::vector<ReceivedLine> lines_;
};

}  // namespace tarn::sim
