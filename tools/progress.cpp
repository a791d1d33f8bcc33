/*
 * Writes throttled progress text to a stream. The constructor settles whether the stream is a
 * terminal; update() picks its interval and line style from that, and finish(), which the
 * destructor also runs, closes a line left open.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tarn::front {

Progress::Progress(std::FILE* out) : out_(out), tty_(isatty(fileno(out)) != 0) {}

Progress::~Progress() {
    finish();
}

void Progress::update(const std::string& line, bool force) {
    auto now = std::chrono::steady_clock::now();
    auto interval = tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    // The first line passes whatever the clock says; a line held back is dropped, not queued, so a
    // closing total needs force.
    if (shown_ && !force && now - last_ < interval)
        return;
    last_ = now;
    shown_ = true;
    if (tty_) {
        // \r goes back to column one and ESC[K erases the rest, so a short line leaves no tail of
        // a longer one.
        std::fprintf(out_, "\r\033[K%s", line.c_str());
        open_line_ = true;
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void Progress::finish() {
    if (open_line_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        open_line_ = false;
    }
}

std::string Progress::describe(long frames, long long bytes, double seconds_left) {
    char size[32];
    if (bytes < 1024) {
        std::snprintf(size, sizeof size, "%lld B", bytes);
    } else if (bytes < 1024LL * 1024) {
        std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    char text[128];
    long left = std::lround(std::max(0.0, seconds_left));
    std::snprintf(text, sizeof text, "%ld frame%s, %s, %ld s left", frames, frames == 1 ? "" : "s",
                  size, left);
    return text;
}

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace tarn::front
