// The viewer's device side: a thread that owns the container and both
// controls (it is their window thread), runs their event loop, carries out
// the viewer's requests in order and publishes what the window shows. The
// window thread never waits for the device, so it stays responsive while the
// device is slow or gone.
#pragma once

#include "credentials.h"
#include "device_control.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::front {

class VideoControl;
class Container;

struct ViewerSettings {
    std::string host;
    Credentials credentials;
    int camera = 1;
    int alarm_output = 1;
    int width = 704;
    int height = 576;
    int depth = 32;
    std::string out_dir = ".";
};

// What the window shows, copied out under the worker's lock.
struct ViewerState {
    std::vector<std::uint8_t> pixels;  // the video control's surface
    int width = 0, height = 0, pitch = 0, bits = 32;
    std::uint64_t pictures = 0;  // new pictures seen so far
    DeviceStatus status;
    bool connected = false;
    bool recording = false;
    bool alarm_on = false;
    int camera = 1;
    std::string connection;           // "connecting", "cannot reach ...", ...
    std::vector<std::string> events;  // newest last
    std::optional<std::chrono::steady_clock::time_point> busy_since;  // in a device call
    std::optional<std::chrono::steady_clock::time_point> last_picture;
};

class ViewerWorker {
  public:
    explicit ViewerWorker(ViewerSettings settings);
    ~ViewerWorker();  // stops and joins
    ViewerWorker(const ViewerWorker&) = delete;
    ViewerWorker& operator=(const ViewerWorker&) = delete;

    void start();
    // Ends the session (a running recording is finished first) and joins.
    void stop();

    // Requests, carried out in order on the worker thread.
    void select_camera(int camera);
    void ptz(int action, int param = -1);
    void toggle_recording();
    void snapshot();
    void toggle_alarm();
    void resize(int width, int height);

    ViewerState state();

  private:
    void post(std::function<void()> task);
    void run();
    bool connect();
    void publish_frame();
    void note(const std::string& text);
    void busy(bool on);
    std::string stamp_name(const char* ext) const;

    ViewerSettings settings_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    ViewerState state_;

    // Worker thread only.
    Container* container_ = nullptr;
    VideoControl* video_ = nullptr;
    DeviceControl* device_ = nullptr;
    std::uint64_t digest_ = 0;
    std::string pending_snapshot_;
    int connect_failures_ = 0;
};

}  // namespace tarn::front
