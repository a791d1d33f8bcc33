// `tarn record HOST --camera N --seconds S --out BASE`: records a camera's
// live pictures through the video control (.mov for JPEG cameras, .mpg for
// MPEG cameras). Ctrl-C ends the recording early with a complete file.
#include "device_session.h"
#include "interrupt.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "progress.h"
#include "recording_watch.h"
#include "subcommand.h"

#include <stdexcept>

namespace {
using namespace tarn::front;
using namespace std::chrono;
}  // namespace

// Records live pictures for a set time or until Ctrl-C, then reads the finished file back to
// report what it really holds. The runner shows the camera, starts the recording, and pumps the
// container in short turns while the watch follows the growing file. Recording and live view are
// stopped inside the session, and the read-back comes after it, with the reader chosen by the
// extension the watch found.
static tarn::cli::Runner setup_record(CLI::App& sub) {
    static DeviceTarget target;
    static int camera = 1;
    static double seconds = 10;
    static std::string base;
    add_device_options(sub, target);
    sub.add_option("--camera", camera, "Camera number")->capture_default_str();
    sub.add_option("--seconds", seconds, "How long to record")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    sub.add_option("--out", base,
                   "File name without extension: the camera's format adds .mov (JPEG pictures, "
                   "a QuickTime movie) or .mpg (raw MPEG-1)")
        ->required();
    sub.footer(
        "Ctrl-C ends the recording early and still leaves a complete file.\n"
        "The password is read from TARN_PASSWORD, or asked for on the terminal.");
    return [] {
        InterruptGuard guard;
        RecordingWatch watch(base);
        bool stopped_early = false;
        with_video_control(target, [&](Container& container, VideoControl& video) {
            video.show_camera(camera);
            video.start_recording(base);
            Progress progress;
            auto start = steady_clock::now();
            auto limit = duration<double>(seconds);
            while (steady_clock::now() - start < limit) {
                if (interrupted()) {
                    stopped_early = true;
                    break;
                }
                // Short turns let the loop look for Ctrl-C and the time limit about twenty times a
                // second.
                container.pump(milliseconds(50));
                watch.refresh();
                // Worked out anew after the pump, so the last turn can give a value just below
                // zero: with 10 s, a turn begun at 9.98 s ends near -0.03.
                double left = duration<double>(limit - (steady_clock::now() - start)).count();
                progress.update("recording camera " + std::to_string(camera) + ": " +
                                Progress::describe(watch.pictures(),
                                                   static_cast<long long>(watch.bytes()), left));
            }
            video.stop_recording();
            video.stop_live();
            progress.finish();
        });
        // The loop's last refresh came before stop_recording, so look once more at the finished
        // file; a path still empty means that no file appeared.
        watch.refresh();
        if (watch.path().empty()) {
            throw std::runtime_error("no pictures arrived from camera " + std::to_string(camera));
        }
        FileSource src(watch.path());
        std::size_t pictures = 0;
        // The count comes from the file itself, not from the watch: a movie has one sample per
        // picture, and an MPEG stream is scanned.
        if (watch.path().ends_with(".mov")) {
            pictures = read_movie(src).samples.size();
        } else {
            pictures = static_cast<std::size_t>(scan_mpeg(src).pictures);
        }
        say(std::string(stopped_early ? "interrupted: " : "") + "wrote " + watch.path() + ": " +
            std::to_string(pictures) + " pictures, " + std::to_string(src.size()) + " bytes");
        return 0;
    };
}

TARN_SUBCOMMAND(record, "Record a camera's live pictures to a .mov or .mpg file", setup_record);
