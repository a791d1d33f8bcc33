// Splits the bytes of a command connection into lines. Knows no sockets, so
// tests and fuzzers can feed it any split of any input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarn::sim {

class LineReader {
  public:
    // Lines longer than this are cut: the excess up to the next line feed is
    // dropped and the line is delivered with `overlong` set.
    static constexpr std::size_t kMaxLine = 8192;

    struct Line {
        std::string text;  // without the line feed; a carriage return before it is kept
        bool overlong = false;
    };

    void feed(const char* data, std::size_t size);
    // The next complete line, if one has arrived.
    std::optional<Line> next();

  private:
    std::string pending_;
    bool discarding_ = false;  // inside the excess of an overlong line
    std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
};

}  // namespace tarn::sim
