// Compressed pictures for each camera. A camera shows one picture per frame
// period, numbered from the simulator's start, so every session that streams
// the same camera at the same moment gets the same picture: it is compressed
// once and shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/device.h"

namespace tarn::sim {

struct Picture {
    std::uint64_t number = 0;
    char frame_type = '1';  // '0' MPEG-1, '1' JPEG
    std::vector<std::uint8_t> data;
};

class PictureSource {
  public:
    PictureSource(const Device& device, std::chrono::steady_clock::time_point epoch);
    ~PictureSource();
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    // The camera's current picture; null for an unknown camera or when it
    // cannot be made (an MPEG camera in a build without the encoder).
    std::shared_ptr<const Picture> current(int camera);

    // True when this build can make MPEG-1 pictures.
    static bool can_encode_mpeg();

  private:
    struct CameraState;
    const Device& device_;
    std::chrono::steady_clock::time_point epoch_;
    std::vector<std::unique_ptr<CameraState>> cameras_;
};

}  // namespace tarn::sim
