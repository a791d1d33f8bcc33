/*
 * Keeps and logs what each session received, with one mutex around the stored data. Bytes should
 * reach add_bytes before the lines cut from them reach add_line, because the byte count decides
 * whether a line is still kept. Kept lines wake wait_for. The log callback runs outside the mutex
 * and gets login lines masked.
 */
#include "sim/wire_record.h"

#include <cstdio>
#include <ctime>

namespace tarn::sim {

std::string ReceivedLine::masked() const {
    static const std::string kLogin = "USERLOGIN ";
    if (text.compare(0, kLogin.size(), kLogin) != 0) {
        return text;
    }
    // The second space ends the user name: "USERLOGIN ann pw 1" becomes "USERLOGIN ann ***".
    // Without that space the line is returned unchanged.
    std::size_t space = text.find(' ', kLogin.size());
    if (space == std::string::npos) {
        return text;
    }
    return text.substr(0, space + 1) + "***";
}

void WireRecord::add_bytes(int session, const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    std::string& kept = bytes_[session];
    if (kept.size() < limit_) {
        // Keeps only what still fits: with a limit of 100 and 90 kept, a block of 30 adds 10.
        kept.append(data, std::min(size, limit_ - kept.size()));
    }
}

void WireRecord::add_line(int session, const std::string& text) {
    ReceivedLine line{session, std::chrono::system_clock::now(), text};
    log(session, "< " + line.masked());
    {
        std::lock_guard lock(mutex_);
        if (bytes_[session].size() >= limit_) {
            return;  // over the limit: logged, no longer kept
        }
        lines_.push_back(std::move(line));
    }
    arrived_.notify_all();
}

void WireRecord::note(int session, const std::string& what) {
    log(session, what);
}

void WireRecord::log(int session, const std::string& text) const {
    if (!log_) {
        return;
    }
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm t{};
    ::localtime_r(&seconds, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms.count()));
    std::string printable;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Control and non-ASCII bytes are escaped so that one event stays one log line; a carriage
        // return prints as \x0d.
        if (u < 32 || u >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            printable += hex;
        } else {
            printable += c;
        }
    }
    log_(std::string(stamp) + " session " + std::to_string(session) + " " + printable);
}

std::string WireRecord::bytes(int session) const {
    std::lock_guard lock(mutex_);
    auto it = bytes_.find(session);
    return it == bytes_.end() ? std::string() : it->second;
}

std::vector<ReceivedLine> WireRecord::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<ReceivedLine> WireRecord::wait_for(
    const std::function<bool(const ReceivedLine&)>& match,
    std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    // Lines are only appended, so this index survives wake-ups and no line is tested twice. match
    // runs with the mutex held and must not call back into this record.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            if (match(lines_[checked])) {
                return lines_[checked];
            }
        }
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A line may have been added just as the wait timed out, so look once more before
            // giving up.
            for (; checked < lines_.size(); ++checked) {
                if (match(lines_[checked])) {
                    return lines_[checked];
                }
            }
            return std::nullopt;
        }
    }
}

}  // namespace tarn::sim
