#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tarnpic/jpeg_api.h"
#include "tarnpic/movie_index.h"

namespace tarnpic {

struct Playback {
    void* file = nullptr;
    std::vector<MovieSample> samples;
    std::size_t next = 0;
    std::vector<std::uint8_t> picture;  // the current picture's bytes
};

struct HandleState {
    TarnpicGetByte get_byte = nullptr;
    TarnpicRead read = nullptr;
    TarnpicSeek seek = nullptr;
    TarnpicGetData get_data = nullptr;
    std::unique_ptr<Playback> playback;  // set between jpeg_file_init and jpeg_file_exit
};

// Handles are small integers into a table that only grows: the video control
// never releases a handle, so a handle stays valid (and cheap: a few
// pointers once playback has ended) until the process ends.
class HandleTable {
  public:
    static HandleTable& instance();

    // 0 when the table is full.
    TarnpicHandle add(HandleState state);
    // Null for 0 and for values never handed out. The state is not locked:
    // one handle is used from one thread at a time.
    HandleState* find(TarnpicHandle handle);

  private:
    static constexpr std::size_t kMaxHandles = std::size_t{1} << 20;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HandleState>> states_;
};

}  // namespace tarnpic
