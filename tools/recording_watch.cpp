/*
 * Counts pictures in a growing file: each refresh() settles the file name if still unknown,
 * reopens the file, reads on from the saved offset and slides the new bytes through a four-byte
 * window.
 */
#include "recording_watch.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace tarn::front {

void RecordingWatch::refresh() {
    if (path_.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(base_ + ".mov", ec)) {
            path_ = base_ + ".mov";
            movie_ = true;
        } else if (std::filesystem::exists(base_ + ".mpg", ec)) {
            path_ = base_ + ".mpg";
        } else {
            return;
        }
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::vector<char> buf(1 << 16);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            // The window outlives the call, so FF D8 at the end of one refresh and FF at the start
            // of the next still count as one picture.
            window_ = (window_ << 8) | static_cast<std::uint8_t>(buf[i]);
            // A movie picture starts FF D8 FF; an MPEG picture with 00 00 01 00.
            if (movie_ ? (window_ & 0xFFFFFF) == 0xFFD8FF : window_ == 0x00000100)
                ++pictures_;
        }
        offset_ += n;
        if (n < buf.size())
            break;
    }
}

}  // namespace tarn::front
