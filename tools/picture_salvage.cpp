#include "picture_salvage.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarn::front {
namespace {

// Far above any picture the device sends (a frame holds at most 60000 bytes).
constexpr std::uint64_t kMaxPicture = 16u << 20;

// Sequential reads through a window, so the scan costs one pass of the file.
class Cursor {
  public:
    Cursor(ByteSource& src, std::uint64_t at) : src_(src), pos_(at) {}
    std::uint64_t pos() const { return pos_; }
    void seek(std::uint64_t at) { pos_ = at; }
    std::optional<std::uint8_t> next() {
        if (pos_ < base_ || pos_ >= base_ + filled_) {
            base_ = pos_;
            const std::uint64_t left = src_.size() > pos_ ? src_.size() - pos_ : 0;
            filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(left, window_.size()));
            if (filled_ == 0 || !src_.read_at(base_, window_.data(), filled_)) {
                filled_ = 0;
                return std::nullopt;
            }
        }
        return window_[static_cast<std::size_t>(pos_++ - base_)];
    }

  private:
    ByteSource& src_;
    std::uint64_t pos_;
    std::uint64_t base_ = 0;
    std::size_t filled_ = 0;
    std::array<std::uint8_t, 65536> window_{};
};

// The marker code after a 0xFF (fill bytes skipped), or nullopt at the end.
std::optional<int> marker_after_ff(Cursor& c) {
    for (;;) {
        auto b = c.next();
        if (!b)
            return std::nullopt;
        if (*b != 0xFF)
            return *b;
    }
}

// Reads one picture that starts at c.pos() with its start-of-image marker
// already consumed; true with c just past its end-of-image marker.
bool read_picture(Cursor& c, std::uint64_t start) {
    bool in_scan = false;
    for (;;) {
        if (c.pos() - start > kMaxPicture)
            return false;
        auto b = c.next();
        if (!b)
            return false;
        if (*b != 0xFF) {
            if (!in_scan)
                return false;  // between segments only markers may stand
            continue;
        }
        auto m = marker_after_ff(c);
        if (!m)
            return false;
        if (*m == 0x00 || (*m >= 0xD0 && *m <= 0xD7)) {
            if (!in_scan)
                return false;
            continue;  // stuffed byte or restart marker inside entropy data
        }
        if (*m == 0xD9)
            return true;
        if (*m == 0xD8 || *m == 0x01)
            return false;  // a new picture before this one ended
        auto hi = c.next(), lo = c.next();
        if (!hi || !lo)
            return false;
        const unsigned length = (unsigned{*hi} << 8) | *lo;
        if (length < 2)
            return false;
        c.seek(c.pos() + length - 2);
        in_scan = *m == 0xDA;
    }
}

}  // namespace

std::vector<SalvagedPicture> salvage_pictures(ByteSource& src, std::uint64_t from) {
    std::vector<SalvagedPicture> found;
    Cursor c(src, from);
    for (;;) {
        // Find the next start of image.
        auto b = c.next();
        if (!b)
            break;
        if (*b != 0xFF)
            continue;
        const std::uint64_t start = c.pos() - 1;
        auto m = c.next();
        if (!m)
            break;
        if (*m != 0xD8) {
            c.seek(start + 1);
            continue;
        }
        if (read_picture(c, start)) {
            found.push_back({start, static_cast<std::uint32_t>(c.pos() - start)});
        } else {
            c.seek(start + 2);  // damaged: look for the next one
        }
    }
    return found;
}

}  // namespace tarn::front
