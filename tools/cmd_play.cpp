// `tarn play FILE`: plays a recording back through the video control, in a
// window where a display exists, headless otherwise.
#include "byte_source.h"
#include "kit_controls.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "presenter.h"
#include "progress.h"
#include "recording_kind.h"
#include "subcommand.h"
#include "video_control.h"

#include <filesystem>
#include <stdexcept>

namespace {
using namespace tarn::front;
using namespace std::chrono;

// Plays one recording through a video control and counts the pictures by watching its surface
// change. play() checks the name, creates the container, control and presenter, then loops: pump
// the container, compare the surface digest, redraw at a limited rate and handle input. The loop
// ends on a key or window close, on the time limit or, when headless, once the surface has been
// still for a while. Afterwards the file itself is read for its true picture count.
struct PlayOptions {
    std::string path;
    bool headless = false;
    // Zero means no time limit. The option accepts positive numbers only, so zero is there just
    // when it was not given.
    double seconds = 0;
    std::string save_last;
    int width = 352;
    int height = 288;
    int depth = 32;
};

int play(const PlayOptions& o) {
    if (!std::filesystem::is_regular_file(o.path))
        throw std::runtime_error("cannot open " + o.path);
    // Looks for the text anywhere in the path and minds the case: clip.mpg.old passes, CLIP.MPG
    // does not.
    if (o.path.find(".mpg") == std::string::npos && o.path.find(".mov") == std::string::npos) {
        throw std::runtime_error("the video control plays only names containing .mpg or .mov");
    }
    ContainerOptions copts;
    copts.width = o.width;
    copts.height = o.height;
    copts.depth = o.depth;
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
    // Let the control paint its background first, so that only pictures
    // from the file count as changes.
    container->pump(milliseconds(50));
    std::uint64_t last = surface_digest(video.surface());
    if (!video.play(o.path))
        throw std::runtime_error("the video control refused " + o.path);

    long pictures = 0;
    auto start = steady_clock::now();
    auto last_change = start;
    // Set a second back so that the first pass is already beyond the 30 ms limit and draws at
    // once.
    auto last_shown = start - seconds(1);
    bool quit = false;
    Progress progress;
    while (!quit) {
        // Short slices, so that each picture of the 10 ms frame timer is seen.
        container->pump(milliseconds(4));
        SurfaceView s = video.surface();
        std::uint64_t d = surface_digest(s);
        auto now = steady_clock::now();
        // Two identical pictures in a row have the same digest and count as one.
        if (d != last) {
            last = d;
            ++pictures;
            last_change = now;
            progress.update("played " + std::to_string(pictures) + " pictures");
        }
        // last_change starts at the start time, so a file that shows nothing also counts as ended
        // after 1.5 s. In a window this only adds "(end)" to the status line, and a later change
        // takes it away again.
        bool ended = now - last_change > milliseconds(1500);
        if (now - last_shown >= milliseconds(30)) {
            last_shown = now;
            presenter->show(
                s, {o.path + ": picture " + std::to_string(pictures) + (ended ? " (end)" : "")});
        }
        for (const InputEvent& e : presenter->poll_events()) {
            if (e.kind == InputEvent::Kind::Quit)
                quit = true;
            if (e.kind == InputEvent::Kind::KeyDown && (e.key == Key::Escape || e.ch == 'q'))
                quit = true;
            // The control follows the window's new size. Its repainted surface may then differ in
            // digest and count as a picture.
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
    // Checked after the save, so --save-last still writes its file when no picture was seen.
    if (pictures == 0)
        throw std::runtime_error("no picture could be played from " + o.path);
    // The window samples what the control painted, so it may miss a picture
    // now and then; the file itself says how many there are.
    std::string total;
    // The count is an extra for the closing message: if the file cannot be read again, total stays
    // empty and that part of the text is dropped, while the playback still counts as a success.
    try {
        FileSource src(o.path);
        RecordingKind kind = sniff_recording(src);
        if (kind == RecordingKind::Movie)
            total = std::to_string(read_movie(src).samples.size());
        if (kind == RecordingKind::Mpeg)
            total = std::to_string(scan_mpeg(src).pictures);
    } catch (const std::exception&) {
    }
    say("played " + o.path + ": " + (total.empty() ? "" : total + " pictures in the file, ") +
        std::to_string(pictures) + " seen in the window");
    return 0;
}

}  // namespace

static tarn::cli::Runner setup_play(CLI::App& sub) {
    // Static because the parser fills it after this function has returned; its initial values are
    // the defaults shown in the help.
    static PlayOptions o;
    sub.add_option("FILE", o.path, "Recording to play: a name containing .mpg or .mov")->required();
    sub.add_flag("--headless", o.headless, "Do not open a window even if a display exists");
    sub.add_option("--seconds", o.seconds, "Stop after this many seconds")
        ->check(CLI::PositiveNumber);
    sub.add_option("--save-last", o.save_last, "Write the last shown picture to this bitmap file");
    sub.add_option("--width", o.width, "Window width")
        ->capture_default_str()
        ->check(CLI::Range(16, 4096));
    sub.add_option("--depth", o.depth, "Bits per pixel of the control's window surface")
        ->capture_default_str()
        ->check(CLI::IsMember({16, 24, 32}));
    sub.add_option("--height", o.height, "Window height")
        ->capture_default_str()
        ->check(CLI::Range(16, 4096));
    sub.footer(
        "Pictures are shown one per frame-timer tick, as fast as they decode. Headless, "
        "playback ends when the pictures stop changing; in a window, press q or Esc.");
    return [] { return play(o); };
}

TARN_SUBCOMMAND(play, "Play a .mpg or .mov recording back (window or headless)", setup_play);
