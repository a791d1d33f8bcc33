// Progress lines for long tasks. On a terminal the line is rewritten in
// place; otherwise (logs, tests) a full line is printed at most once a second
// so the output stays readable.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tarn::front {

class Progress {
  public:
    explicit Progress(std::FILE* out = stderr);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows the line now if enough time has passed (or force is set).
    void update(const std::string& line, bool force = false);
    // Ends the in-place line, if any, so later output starts on a new line.
    void finish();

    // "12 frames, 48.2 kB, 3 s left"
    static std::string describe(long frames, long long bytes, double seconds_left);

  private:
    std::FILE* out_;
    bool tty_;
    bool open_line_ = false;
    std::chrono::steady_clock::time_point last_{};
    bool shown_ = false;
};

// One-shot status line ("demo: recording camera 1 ..."), flushed at once.
void say(const std::string& line);

}  // namespace tarn::front
