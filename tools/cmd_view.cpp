// `tarn view HOST`: the desktop viewer. The window (this thread) shows what
// the video control painted and turns keys into requests; the controls run
// on the viewer worker's thread, so a slow or vanished device never freezes
// the window, which says what it is waiting for instead.
#include "device_target.h"
#include "interrupt.h"
#include "presenter.h"
#include "progress.h"
#include "ptz_actions.h"
#include "subcommand.h"
#include "viewer_worker.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {
using namespace tarn::front;
using Clock = std::chrono::steady_clock;

// Shows a live device in a window and turns keys into requests for a worker that holds the
// session. Each round of the main loop takes the window's events, passes requests to the worker,
// fetches the worker's state, and draws its pixels with four status lines. The loop reaches the
// device only through the worker, whose state carries the times from which slow answers and
// missing pictures are told. On leaving, running movements are stopped before the worker is, and
// the window closes in between.
struct ViewOptions {
    DeviceTarget target;
    int camera = 1;
    int alarm = 1;
    int width = 704;
    int height = 576;
    int depth = 32;
    std::string out_dir = ".";
    double seconds = 0;
    std::string screenshot;
};

const char* kKeys =
    "keys: 1-9 camera, arrows move, +/- zoom, F1-F9 preset (shift: store), r record, "
    "s snapshot, a alarm, q quit";

// Start and stop actions for keys held down.
struct Motion {
    int start, stop;
};
// Gives the start and stop actions of a movement key, or nothing for other keys. The pair helper
// dereferences the parse results directly, so every name used here must be one that
// parse_ptz_action knows.
std::optional<Motion> motion_for(const InputEvent& e) {
    auto pair = [](const char* start, const char* stop) {
        return Motion{*parse_ptz_action(start), *parse_ptz_action(stop)};
    };
    switch (e.key) {
        case Key::Up:
            return pair("upstart", "upstop");
        case Key::Down:
            return pair("downstart", "downstop");
        case Key::Left:
            return pair("leftstart", "leftstop");
        case Key::Right:
            return pair("rightstart", "rightstop");
        case Key::PageUp:
            return pair("zoominstart", "zoominstop");
        case Key::PageDown:
            return pair("zoomoutstart", "zoomoutstop");
        case Key::Char:
            // The = character shares its key with + on many keyboards, so zooming in works without
            // shift.
            if (e.ch == '+' || e.ch == '=')
                return pair("zoominstart", "zoominstop");
            if (e.ch == '-')
                return pair("zoomoutstart", "zoomoutstop");
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// What the session is doing, as the first status line says it. kind names
// the state without its running seconds, so changes can be told once.
struct SessionState {
    std::string kind, text;
};

// The first match wins: a request unanswered for over 1.5 s hides missing pictures, and those hide
// the connection text. Whole seconds are cut off, so a wait of 1.6 s reads "waiting 1 s".
SessionState session_state(const ViewerState& s) {
    auto now = Clock::now();
    if (s.busy_since && now - *s.busy_since > std::chrono::milliseconds(1500)) {
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *s.busy_since).count();
        return {"waiting", "device not answering, waiting " + std::to_string(waited) + " s"};
    }
    if (s.connected && s.last_picture && now - *s.last_picture > std::chrono::seconds(3)) {
        auto quiet =
            std::chrono::duration_cast<std::chrono::seconds>(now - *s.last_picture).count();
        return {"quiet", "no pictures for " + std::to_string(quiet) + " s"};
    }
    // The connection text serves as its own kind, so each new text counts as a change.
    return {s.connection, s.connection};
}

std::vector<std::string> status_lines(const ViewOptions& o, const ViewerState& s) {
    char line[256];
    std::string state = session_state(s).text;
    // snprintf cuts a line that is too long for the buffer, host name included, rather than
    // writing past it.
    std::snprintf(line, sizeof line, "%s camera %d | %s | login %d | disk %d%%%s%s%s",
                  o.target.host.c_str(), s.camera, state.c_str(), s.status.login_level,
                  s.status.disk_percent, s.status.disk_state == 1 ? " FULL" : "",
                  s.recording ? " | REC" : "", s.alarm_on ? " | ALARM ON" : "");
    std::vector<std::string> lines = {line};
    // Newest event first, with blanks where there are fewer than two: the result always has four
    // lines, as popts.status_lines promises. With three events, indexes 2 and 1 are shown.
    for (int i = 0; i < 2; ++i) {
        std::size_t n = s.events.size();
        lines.push_back(n > static_cast<std::size_t>(i)
                            ? s.events[n - 1 - static_cast<std::size_t>(i)]
                            : std::string());
    }
    lines.push_back(kKeys);
    return lines;
}

int view(ViewOptions& o) {
    // Done before the window opens, since the password may have to be asked for on the terminal.
    resolve_password(o.target.credentials);
    PresenterOptions popts;
    popts.title = "tarn view " + o.target.host;
    popts.width = o.width;
    popts.height = o.height;
    popts.status_lines = 4;
    std::string why;
    auto presenter = open_presenter(popts, &why);
    if (!presenter->windowed()) {
        throw std::runtime_error("the viewer needs a window: " + why +
                                 " (use tarn status, record or snapshot without one)");
    }
    InterruptGuard guard;
    ViewerSettings vs;
    vs.host = o.target.host;
    vs.credentials = o.target.credentials;
    vs.camera = o.camera;
    vs.alarm_output = o.alarm;
    vs.width = o.width;
    vs.height = o.height;
    vs.depth = o.depth;
    vs.out_dir = o.out_dir;
    ViewerWorker worker(vs);
    worker.start();
    say("viewing " + o.target.host + " (" + kKeys + ")");

    std::map<int, Motion> held;  // key id -> motion running
    auto start = Clock::now();
    bool quit = false;
    std::string last_kind;
    while (!quit && !interrupted()) {
        for (const InputEvent& e : presenter->poll_events()) {
            if (e.kind == InputEvent::Kind::Quit)
                quit = true;
            if (e.kind == InputEvent::Kind::Resized)
                worker.resize(e.width, e.height);
            if (e.kind != InputEvent::Kind::KeyDown && e.kind != InputEvent::Kind::KeyUp)
                continue;
            const bool down = e.kind == InputEvent::Kind::KeyDown;
            // Joins key and character, so that + and -, which are both Key::Char, are tracked
            // apart.
            const int id = static_cast<int>(e.key) * 256 + e.ch;
            if (auto m = motion_for(e)) {
                // A held key may repeat its KeyDown; only the first sends the start action, and
                // only a key recorded as held sends a stop.
                if (down && !held.count(id)) {
                    held[id] = *m;
                    worker.ptz(m->start);
                } else if (!down && held.count(id)) {
                    worker.ptz(held[id].stop);
                    held.erase(id);
                }
                continue;
            }
            // The keys below act on KeyDown alone, and have no counterpart to send on release.
            if (!down)
                continue;
            if (e.key == Key::Escape || e.ch == 'q')
                quit = true;
            if (e.key == Key::Char && e.ch >= '1' && e.ch <= '9')
                worker.select_camera(e.ch - '0');
            if (e.key == Key::Char && e.ch == 'r')
                worker.toggle_recording();
            if (e.key == Key::Char && e.ch == 's')
                worker.snapshot();
            if (e.key == Key::Char && e.ch == 'a')
                worker.toggle_alarm();
            // F10 and above do nothing; F3 goes to preset 3 and shift+F3 stores it.
            if (e.key == Key::Function && e.function <= 9) {
                worker.ptz(*parse_ptz_action(e.shift ? "presetset" : "presetgoto"), e.function);
            }
        }
        // Kept in a local for the whole round, because the surface view below points into its
        // pixels until show() returns.
        ViewerState s = worker.state();
        // Changes of the session's state also go to the terminal.
        SessionState now_state = session_state(s);
        if (now_state.kind != last_kind) {
            last_kind = now_state.kind;
            say("device: " + now_state.text);
        }
        // An empty buffer is passed as a null pixel pointer; show() is called all the same, so the
        // status lines are still handed over.
        SurfaceView view{s.pixels.empty() ? nullptr : s.pixels.data(), s.width, s.height, s.pitch,
                         s.bits};
        presenter->show(view, status_lines(o, s));
        if (o.seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(o.seconds)) {
            break;
        }
        // Caps the loop at about 33 rounds a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The presenter must still exist here; it is reset a few lines down.
    if (!o.screenshot.empty())
        presenter->save(o.screenshot);
    // Keys still down at the end never had their KeyUp handled, so their stop actions are sent
    // now, before the worker is stopped.
    for (const auto& [id, m] : held)
        worker.ptz(m.stop);  // never leave a camera moving
    say("closing the session with " + o.target.host);
    presenter.reset();  // the window goes at once; the session may take a moment
    worker.stop();
    return 0;
}

}  // namespace

static tarn::cli::Runner setup_view(CLI::App& sub) {
    // Static, so the bound options and the runner, which captures nothing, refer to one object
    // after this function has returned.
    static ViewOptions o;
    add_device_options(sub, o.target);
    sub.add_option("--camera", o.camera, "Camera shown first")->capture_default_str();
    sub.add_option("--alarm", o.alarm, "Alarm output that the a key switches")
        ->capture_default_str();
    sub.add_option("--width", o.width, "Picture width in the window")
        ->capture_default_str()
        ->check(CLI::Range(64, 4096));
    sub.add_option("--height", o.height, "Picture height in the window")
        ->capture_default_str()
        ->check(CLI::Range(48, 4096));
    sub.add_option("--depth", o.depth, "Bits per pixel of the control's window surface")
        ->capture_default_str()
        ->check(CLI::IsMember({16, 24, 32}));
    sub.add_option("--out", o.out_dir, "Folder for recordings and snapshots")
        ->capture_default_str();
    sub.add_option("--seconds", o.seconds, "Close by itself after this many seconds")
        ->check(CLI::PositiveNumber);
    sub.add_option("--screenshot", o.screenshot,
                   "On closing, write the window's picture to this bitmap");
    sub.footer(std::string(kKeys) +
               ".\nArrow and zoom keys move while held. The bottom lines show the login level, "
               "disk usage, recording and alarm state and the latest events, and say so when the "
               "device is slow or gone. The password is read from TARN_PASSWORD, or asked for on "
               "the terminal.");
    return [] { return view(o); };
}

TARN_SUBCOMMAND(view, "Watch a device live in a window, and operate it from the keyboard",
                setup_view);
