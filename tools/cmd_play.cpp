// `tarn play FILE`: plays a recording back through the video control, in a
// window where a display exists, headless otherwise.
#include "kit_controls.h"
#include "presenter.h"
#include "progress.h"
#include "subcommand.h"
#include "video_control.h"

#include <filesystem>
#include <stdexcept>

namespace {
using namespace tarn::front;
using namespace std::chrono;

struct PlayOptions {
    std::string path;
    bool headless = false;
    double seconds = 0;
    std::string save_last;
    int width = 352;
    int height = 288;
};

int play(const PlayOptions& o) {
    if (!std::filesystem::is_regular_file(o.path))
        throw std::runtime_error("cannot open " + o.path);
    if (o.path.find(".mpg") == std::string::npos && o.path.find(".mov") == std::string::npos) {
        throw std::runtime_error("the video control plays only names containing .mpg or .mov");
    }
    ContainerOptions copts;
    copts.width = o.width;
    copts.height = o.height;
    auto container = make_container(copts);
    VideoControl video = VideoControl::create(*container);
    PresenterOptions popts;
    popts.title = "tarn play " + o.path;
    popts.width = o.width;
    popts.height = o.height;
    popts.status_lines = 1;
    popts.headless = o.headless;
    std::string why;
    auto presenter = open_presenter(popts, &why);
    if (!presenter->windowed())
        say("playing headless (" + why + ")");
    if (!video.play(o.path))
        throw std::runtime_error("the video control refused " + o.path);

    long pictures = 0;
    std::uint64_t last = surface_digest(video.surface());
    auto start = steady_clock::now();
    auto last_change = start;
    bool quit = false;
    Progress progress;
    while (!quit) {
        container->pump(milliseconds(10));
        SurfaceView s = video.surface();
        std::uint64_t d = surface_digest(s);
        auto now = steady_clock::now();
        if (d != last) {
            last = d;
            ++pictures;
            last_change = now;
            progress.update("played " + std::to_string(pictures) + " pictures");
        }
        bool ended = now - last_change > milliseconds(1500);
        presenter->show(
            s, {o.path + ": picture " + std::to_string(pictures) + (ended ? " (end)" : "")});
        for (const InputEvent& e : presenter->poll_events()) {
            if (e.kind == InputEvent::Kind::Quit)
                quit = true;
            if (e.kind == InputEvent::Kind::KeyDown && (e.key == Key::Escape || e.ch == 'q'))
                quit = true;
            if (e.kind == InputEvent::Kind::Resized)
                video.resize(e.width, e.height);
        }
        if (o.seconds > 0 && now - start >= duration<double>(o.seconds))
            break;
        // Headless, playback is over once the pictures stop changing; a
        // window stays open on the last picture until it is closed.
        if (!presenter->windowed() && ended)
            break;
    }
    progress.finish();
    video.stop_playing();
    if (!o.save_last.empty())
        presenter->save(o.save_last);
    if (pictures == 0)
        throw std::runtime_error("no picture could be played from " + o.path);
    say("played " + std::to_string(pictures) + " pictures from " + o.path);
    return 0;
}

}  // namespace

static tarn::cli::Runner setup_play(CLI::App& sub) {
    static PlayOptions o;
    sub.add_option("FILE", o.path, "Recording to play: a name containing .mpg or .mov")->required();
    sub.add_flag("--headless", o.headless, "Do not open a window even if a display exists");
    sub.add_option("--seconds", o.seconds, "Stop after this many seconds")
        ->check(CLI::PositiveNumber);
    sub.add_option("--save-last", o.save_last, "Write the last shown picture to this bitmap file");
    sub.add_option("--width", o.width, "Window width")
        ->capture_default_str()
        ->check(CLI::Range(16, 4096));
    sub.add_option("--height", o.height, "Window height")
        ->capture_default_str()
        ->check(CLI::Range(16, 4096));
    sub.footer(
        "Pictures are shown one per frame-timer tick, as fast as they decode. Headless, "
        "playback ends when the pictures stop changing; in a window, press q or Esc.");
    return [] { return play(o); };
}

TARN_SUBCOMMAND(play, "Play a .mpg or .mov recording back (window or headless)", setup_play);
