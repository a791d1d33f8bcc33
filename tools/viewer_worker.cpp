/*
 * Runs the video and device controls on one background thread, so that posting a request does not
 * wait for them. Requests become tasks in a queue; run() takes them in batches, executes them,
 * pumps the container and copies the latest picture and texts into state_, which state() hands out
 * as a copy. mutex_ guards the queue, the stop flag and state_. When pictures stop changing for
 * six seconds, run() goes back to connect().
 */
#include "viewer_worker.h"

#include "kit_controls.h"
#include "presenter.h"
#include "ptz_actions.h"
#include "video_control.h"

#include <ctime>
#include <filesystem>

namespace tarn::front {
namespace {

using Clock = std::chrono::steady_clock;

std::string time_of_day() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &tm);
    return out;
}

constexpr std::size_t kEventsKept = 4;

}  // namespace

ViewerWorker::ViewerWorker(ViewerSettings settings) : settings_(std::move(settings)) {
    state_.camera = settings_.camera;
    state_.connection = "connecting to " + settings_.host;
}

ViewerWorker::~ViewerWorker() {
    stop();
}

void ViewerWorker::start() {
    thread_ = std::thread([this] { run(); });
}

// The flag is looked at once per round, so the join lasts until the current task, pump or login
// attempt returns. The lock is dropped first because the worker needs it to get there. A repeated
// call finds nothing to join.
void ViewerWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ViewerWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

ViewerState ViewerWorker::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

void ViewerWorker::note(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::string line = "[" + time_of_day() + "] " + text;
    // An event that repeats every second only refreshes its time.
    for (auto it = state_.events.begin(); it != state_.events.end(); ++it) {
        // 11 is the length of "[HH:MM:SS] ", so only the text is compared; a match is removed here
        // and added again at the end.
        if (it->size() > 11 && it->substr(11) == text) {
            state_.events.erase(it);
            break;
        }
    }
    state_.events.push_back(line);
    if (state_.events.size() > kEventsKept)
        state_.events.erase(state_.events.begin());
}

// Stores a start time rather than a flag, so a reader of state() can tell how long the current
// call has been running.
void ViewerWorker::busy(bool on) {
    std::lock_guard lock(mutex_);
    if (on) {
        state_.busy_since = Clock::now();
    } else {
        state_.busy_since.reset();
    }
}

std::string ViewerWorker::stamp_name(const char* ext) const {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // Read without the lock: the callers are tasks on the worker thread, and after construction
    // only that thread changes the camera.
    int camera = state_.camera;
    return (std::filesystem::path(settings_.out_dir) /
            ("tarn-camera" + std::to_string(camera) + "-" + stamp + ext))
        .string();
}

void ViewerWorker::select_camera(int camera) {
    post([this, camera] {
        video_->show_camera(camera);
        std::lock_guard lock(mutex_);
        state_.camera = camera;
    });
}

void ViewerWorker::ptz(int action, int param) {
    post([this, action, param] {
        // The camera is looked up when the task runs, not when it is posted, so a selection queued
        // earlier applies.
        int camera;
        {
            std::lock_guard lock(mutex_);
            camera = state_.camera;
        }
        device_->ptz(action, camera, param);
        note("sent " + std::string(ptz_keyword(action)) + " " + std::to_string(camera) +
             (param == -1 ? "" : " " + std::to_string(param)));
    });
}

void ViewerWorker::toggle_recording() {
    post([this] {
        bool recording;
        {
            std::lock_guard lock(mutex_);
            recording = state_.recording;
        }
        if (recording) {
            video_->stop_recording();
            note("recording stopped");
        } else {
            std::string base = stamp_name("");
            video_->start_recording(base);
            note("recording to " + base + ".mov/.mpg");
        }
        // Reached only if the control call did not throw, so after a failure the next toggle tries
        // the same thing again.
        std::lock_guard lock(mutex_);
        state_.recording = !recording;
    });
}

void ViewerWorker::snapshot() {
    post([this] {
        // This only asks for the file; run() watches the path until the bitmap is whole and then
        // notes it.
        pending_snapshot_ = stamp_name(".bmp");
        video_->request_snapshot(pending_snapshot_);
    });
}

void ViewerWorker::toggle_alarm() {
    post([this] {
        bool on;
        {
            std::lock_guard lock(mutex_);
            on = !state_.alarm_on;
            state_.alarm_on = on;
        }
        device_->set_alarm(settings_.alarm_output, on);
        note("alarm output " + std::to_string(settings_.alarm_output) + (on ? " on" : " off"));
    });
}

void ViewerWorker::resize(int width, int height) {
    post([this, width, height] { video_->resize(width, height); });
}

void ViewerWorker::publish_frame() {
    SurfaceView s = video_->surface();
    std::uint64_t d = surface_digest(s);
    std::lock_guard lock(mutex_);
    // An unchanged digest is no new picture, so last_picture grows old even while frames are
    // copied; the silence check in run() depends on that.
    if (d != digest_) {
        digest_ = d;
        ++state_.pictures;
        if (state_.connected)
            state_.last_picture = Clock::now();
    }
    // The size is pitch times height, row padding included: 1408 x 288 is 405504 bytes.
    state_.pixels.assign(s.pixels, s.pixels + static_cast<std::ptrdiff_t>(s.pitch) * s.height);
    state_.width = s.width;
    state_.height = s.height;
    state_.pitch = s.pitch;
    state_.bits = s.bits_per_pixel;
    state_.status = device_->status();
}

bool ViewerWorker::connect() {
    busy(true);
    try {
        device_->connect(settings_.host, settings_.credentials);
        video_->connect(settings_.host, settings_.credentials);
        int camera;
        {
            std::lock_guard lock(mutex_);
            camera = state_.camera;
        }
        video_->show_camera(camera);
    } catch (const std::exception& e) {
        busy(false);
        std::lock_guard lock(mutex_);
        state_.connected = false;
        state_.connection = e.what();
        return false;
    }
    busy(false);
    std::lock_guard lock(mutex_);
    state_.connected = true;
    state_.connection = "live";
    // Starts the six-second count afresh; a time left from before a dropout could end the new
    // session at once.
    state_.last_picture = Clock::now();
    return true;
}

void ViewerWorker::run() {
    try {
        ContainerOptions options;
        options.width = settings_.width;
        options.height = settings_.height;
        options.depth = settings_.depth;
        // The controls are locals declared after the container, so they are destroyed before it;
        // video_ and device_ point at them and are valid only while they live.
        auto container = make_container(options);
        VideoControl video = VideoControl::create(*container);
        DeviceControl device = DeviceControl::create(*container);
        container_ = container.get();
        video_ = &video;
        device_ = &device;
        device.on_event([this](const DeviceEvent& e) { note(describe_event(e)); });
        auto next_attempt = Clock::now();
        for (;;) {
            std::deque<std::function<void()>> tasks;
            {
                std::unique_lock lock(mutex_);
                if (stopping_)
                    break;
                // Takes the whole queue under one short lock. The batch is local, so without a
                // connection the continue below discards it.
                tasks.swap(tasks_);
            }
            bool connected = state().connected;
            if (!connected) {
                if (Clock::now() >= next_attempt) {
                    // The pause counts from the end of a failed attempt. After a success
                    // next_attempt lies in the past, so a later loss is retried at once.
                    if (!connect())
                        next_attempt = Clock::now() + std::chrono::seconds(3);
                } else {
                    std::unique_lock lock(mutex_);
                    // The wait has no predicate; a missed wake-up costs at most about 100 ms
                    // before the stop flag is looked at again.
                    wake_.wait_for(lock, std::chrono::milliseconds(100));
                }
                continue;
            }
            for (auto& task : tasks) {
                if (!connected)
                    break;  // requests made while the device is gone are dropped
                busy(true);
                try {
                    task();
                } catch (const std::exception& e) {
                    note(std::string("failed: ") + e.what());
                }
                busy(false);
            }
            busy(true);
            container->pump(std::chrono::milliseconds(20));
            busy(false);
            publish_frame();
            if (!pending_snapshot_.empty() && bitmap_complete(pending_snapshot_)) {
                note("snapshot saved to " + pending_snapshot_);
                pending_snapshot_.clear();
            }
            // A device that sent nothing for a while is taken as gone: log in
            // again, which also tells a refusing device from a silent one.
            auto st = state();
            if (st.connected && st.last_picture &&
                Clock::now() - *st.last_picture > std::chrono::seconds(6)) {
                std::lock_guard lock(mutex_);
                state_.connected = false;
                state_.connection = "no pictures for 6 s; reconnecting";
            }
        }
        if (state().recording)
            video.stop_recording();
        busy(true);
        video.close();
        device.close();
        busy(false);
    } catch (const std::exception& e) {
        // Reached when something outside a task or connect() throws, such as creating the controls
        // or pumping; the thread then ends without another attempt.
        std::lock_guard lock(mutex_);
        state_.connected = false;
        state_.connection = std::string("cannot run the controls: ") + e.what();
    }
    video_ = nullptr;
    device_ = nullptr;
    container_ = nullptr;
}

}  // namespace tarn::front
