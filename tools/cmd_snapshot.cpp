// `tarn snapshot HOST --camera N --out FILE.bmp`: saves the next live picture.
#include "bitmap_file.h"
#include "device_session.h"
#include "progress.h"
#include "subcommand.h"

#include <filesystem>
#include <stdexcept>

namespace {
using namespace tarn::front;
}

// Asks the video control for one picture and waits until the bitmap on disk is complete. The old
// file is removed first, since the file itself is the only sign of success; the session then pumps
// until the file is complete or the time is up, and the result is read back for its size.
static tarn::cli::Runner setup_snapshot(CLI::App& sub) {
    static DeviceTarget target;
    static int camera = 1;
    static std::string path;
    static double wait = 10;
    add_device_options(sub, target);
    sub.add_option("--camera", camera, "Camera number")->capture_default_str();
    sub.add_option("--out", path, "Bitmap file to write (the name is used as given)")->required();
    sub.add_option("--wait", wait, "Seconds to wait for a picture")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    return [] {
        std::error_code ec;
        std::filesystem::remove(path, ec);  // so an old file is never taken for the new one
        bool done = false;
        with_video_control(target, [&](Container& container, VideoControl& video) {
            video.show_camera(camera);
            video.request_snapshot(path);
            // Takes the result of the wait, false when the time runs out; live pictures are
            // stopped either way and the error is raised only after the session.
            done = container.pump_until([&] { return bitmap_complete(path); },
                                        std::chrono::milliseconds(static_cast<long>(wait * 1000)));
            video.stop_live();
        });
        if (!done) {
            // The message drops fractions: a wait of 2.5 s lasts 2500 ms and is reported as 2 s.
            throw std::runtime_error("no picture arrived from camera " + std::to_string(camera) +
                                     " within " + std::to_string(static_cast<int>(wait)) + " s");
        }
        RgbPicture pic = read_bmp(path);
        say("wrote " + path + " (" + std::to_string(pic.width) + "x" + std::to_string(pic.height) +
            ")");
        return 0;
    };
}

TARN_SUBCOMMAND(snapshot, "Save a camera's next live picture as a 24-bit bitmap", setup_snapshot);
