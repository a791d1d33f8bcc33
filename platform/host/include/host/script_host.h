// The script host: runs statements (statement.h) against controls created
// on the calling thread, which becomes their window thread. Every statement
// prints one line to `out` (its result, `ok`, or `error: REASON`; `help`
// prints one line per member), and every event prints
// `event NAME.EventName ARG...` when it is delivered.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::host {

struct HostOptions {
    // Folders searched for control modules that are not registered (the
    // tarn binary's own folder, so a fresh build needs no registration).
    std::vector<std::string> fallback_dirs;
    int width = 352;  // window size of each new control
    int height = 288;
    int depth = 32;  // screen depth until a `depth` statement
};

class ScriptHost {
  public:
    ScriptHost(std::ostream& out, HostOptions options);
    ~ScriptHost();  // releases every control still alive, newest first
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Runs one line; false when it failed (an error line was printed).
    bool run_line(std::string_view line);
    // Runs every line of `in`; returns the exit status: 0, or 1 when any
    // statement failed.
    int run(std::istream& in);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::host
