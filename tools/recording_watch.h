// Follows a recording file while the control writes it, for progress lines:
// its size and how many pictures it holds so far (JPEG start markers in a
// movie, picture start codes in an MPEG file), reading only the new bytes.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::front {

class RecordingWatch {
  public:
    // base is the name given to the recording; the control adds .mov or .mpg.
    explicit RecordingWatch(std::string base) : base_(std::move(base)) {}

    void refresh();
    const std::string& path() const { return path_; }  // empty until the file exists
    std::uint64_t bytes() const { return offset_; }
    long pictures() const { return pictures_; }

  private:
    std::string base_;
    std::string path_;
    bool movie_ = false;
    std::uint64_t offset_ = 0;
    long pictures_ = 0;
    std::uint32_t window_ = 0xFFFFFFFF;  // last bytes seen, across reads
};

}  // namespace tarn::front
