// The video control (live pictures, recording, snapshots, playback) as the
// subcommands use it, over automation calls.
#pragma once

#include "credentials.h"
#include "kit_controls.h"

#include <chrono>
#include <memory>
#include <string>

namespace tarn::front {

class VideoControl {
  public:
    VideoControl(Container& container, std::unique_ptr<ControlHandle> control);
    static VideoControl create(Container& container);

    // Connects and logs in, waiting (bounded) for the login reply; throws
    // std::runtime_error with the reason.
    void connect(const std::string& host, const Credentials& creds,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
    void close();

    void show_camera(int camera);  // switches the live stream to this camera
    void stop_live();

    void start_recording(const std::string& base);
    void stop_recording();
    void request_snapshot(const std::string& path);
    // Throws when the file cannot be opened.
    bool play(const std::string& path);
    void stop_playing();

    std::string last_reply();
    SurfaceView surface() { return control_->surface(); }
    void resize(int width, int height) { control_->resize(width, height); }
    ControlHandle& handle() { return *control_; }

  private:
    Container* container_;
    std::unique_ptr<ControlHandle> control_;
    int camera_ = 0;
    bool live_ = false;
};

// True once path holds a complete bitmap (its header's size matches).
bool bitmap_complete(const std::string& path);

}  // namespace tarn::front
