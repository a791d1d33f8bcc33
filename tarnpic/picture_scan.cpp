#include "tarnpic/picture_scan.h"

#include <algorithm>
#include <memory>

namespace tarnpic {
namespace {

// Sequential reading with a block buffer, since the file functions are
// costly per call.
class Scanner {
  public:
    Scanner(MovieInput& input, std::int64_t from, std::int64_t length)
        : input_(input), position_(from), length_(length) {
        ok_ = input_.seek_to(from);
    }

    // The next byte, or -1 at the end.
    int next() {
        if (at_ == have_ && !refill()) {
            return -1;
        }
        ++position_;
        return buffer_[at_++];
    }

    // Position of the byte next() returns.
    std::int64_t position() const { return position_; }

    bool skip(std::int64_t count) {
        while (count > 0) {
            if (at_ == have_ && !refill()) {
                return false;
            }
            const auto step = std::min<std::int64_t>(count, static_cast<std::int64_t>(have_ - at_));
            at_ += static_cast<std::size_t>(step);
            position_ += step;
            count -= step;
        }
        return true;
    }

  private:
    bool refill() {
        if (!ok_ || position_ >= length_) {
            return false;
        }
        const auto wanted =
            std::min<std::int64_t>(static_cast<std::int64_t>(sizeof buffer_), length_ - position_);
        const std::int64_t got = input_.read(buffer_, wanted);
        if (got <= 0) {
            ok_ = false;
            return false;
        }
        have_ = static_cast<std::size_t>(got);
        at_ = 0;
        return true;
    }

    MovieInput& input_;
    std::int64_t position_;
    std::int64_t length_;
    bool ok_ = false;
    std::uint8_t buffer_[65536] = {};
    std::size_t have_ = 0, at_ = 0;
};

constexpr int kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA;

bool stands_alone(int marker) {
    return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}

// After a start of scan: reads entropy-coded data up to the next marker and
// returns that marker's code (-1 at the end).
int skip_entropy_data(Scanner& s) {
    for (int b = s.next(); b >= 0; b = s.next()) {
        if (b != 0xFF) {
            continue;
        }
        int m = s.next();
        while (m == 0xFF) {
            m = s.next();
        }
        if (m < 0) {
            return -1;
        }
        if (m != 0x00 && !stands_alone(m)) {
            return m;
        }
    }
    return -1;
}

// The code of the next marker, skipping fill bytes; -1 at the end or when
// something other than a marker stands there.
int next_marker(Scanner& s) {
    if (s.next() != 0xFF) {
        return -1;
    }
    int m = s.next();
    while (m == 0xFF) {
        m = s.next();
    }
    return m;
}

}  // namespace

bool scan_pictures(MovieInput& input, std::int64_t from, std::int64_t length,
                   std::vector<MovieSample>& samples) {
    auto scanner = std::make_unique<Scanner>(input, from, length);
    Scanner& s = *scanner;
    bool at_start = false;  // a start-of-image marker was just read
    int previous = -1;
    while (true) {
        if (!at_start) {
            const int b = s.next();
            if (b < 0) {
                return true;
            }
            at_start = previous == 0xFF && b == kSoi;
            previous = b;
            if (!at_start) {
                continue;
            }
        }
        at_start = false;
        previous = -1;
        const std::int64_t start = s.position() - 2;
        int marker = next_marker(s);
        while (marker >= 0 && marker != kEoi) {
            if (marker == kSoi) {
                at_start = true;  // the picture broke off where a new one begins
                break;
            }
            if (marker == 0x00) {
                break;
            }
            if (!stands_alone(marker)) {
                const int high = s.next(), low = s.next();
                const int segment = high < 0 || low < 0 ? -1 : (high << 8 | low);
                if (segment < 2 || !s.skip(segment - 2)) {
                    break;
                }
            }
            marker = marker == kSos ? skip_entropy_data(s) : next_marker(s);
        }
        if (marker == kEoi) {
            samples.push_back({start, s.position() - start});
        }
    }
}

}  // namespace tarnpic
