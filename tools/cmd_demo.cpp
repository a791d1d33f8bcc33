// `tarn demo`: the whole kit against a simulated device on this machine. It
// starts the simulator on a free loopback address, drives it with the real
// controls as an application would, and says what it did and wrote.
#include "clock_text.h"
#include "device_control.h"
#include "interrupt.h"
#include "kit_controls.h"
#include "movie_reader.h"
#include "mpeg_scan.h"
#include "presenter.h"
#include "progress.h"
#include "ptz_actions.h"
#include "side_by_side.h"
#include "subcommand.h"
#include "video_control.h"

#if defined(TARN_HAVE_TARNSIM)
#include "sim/simulator.h"
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarn::front;
using namespace std::chrono;

// Runs a fixed series of steps against a simulated device and reports how each went. run_demo
// prepares the folder, password, simulator, container and presenter, then lets a Demo drive one
// device control and two video controls through them. Each step returns a line of detail or
// throws, and the result is kept for the closing summary. Waiting goes through one pump loop,
// which runs the container, counts picture changes and redraws the window, so code that blocks
// without pumping freezes all three. Recordings made in one step are the input of the playback
// step near the end.
struct DemoOptions {
    bool headless = false;
    std::string out;
    double record_seconds = 3;
};

#if defined(TARN_HAVE_TARNSIM)

constexpr int kJpegCamera = 1;
constexpr int kMpegCamera = 2;

// Draws 20 characters from the 57 in the table, which leaves out l, I, O, 0 and 1 as easily
// confused. The "- 1" keeps the terminating NUL of the literal from being drawn.
std::string one_time_password() {
    static constexpr char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 20; ++i)
        out.push_back(kChars[rd() % (sizeof kChars - 1)]);
    return out;
}

// The status changes of the demo, quick enough to see within its run.
tarn::sim::Scenario quick_scenario() {
    tarn::sim::Scenario s;
    // Each step pairs a time in milliseconds with a change made to the status in place. A change
    // therefore touches just its own bits or fields and leaves those set by other steps alone.
    auto at = [&](int ms, std::function<void(tarn::sim::DeviceStatus&)> change) {
        s.steps.push_back({milliseconds(ms), std::move(change)});
    };
    at(0, [](auto& d) {
        d.hdd_percent = 90;
        d.hdd_state = 0;
    });
    at(1500, [](auto& d) { d.motion |= 1; });  // motion on camera 1
    at(4500, [](auto& d) { d.motion &= ~1; });
    at(5000, [](auto& d) { d.digital_inputs |= 1; });
    at(7000, [](auto& d) { d.digital_inputs &= ~1; });
    // Camera n has bit n - 1 in the mask, so camera 4 is 1 << 3 = 8, as camera 1 is 1 in the
    // motion mask above.
    at(8000, [](auto& d) { d.video_loss |= 8; });  // camera 4 loses its signal
    at(10000, [](auto& d) { d.video_loss &= ~8; });
    // One step per second, with k captured by value since the changes run long after the loop has
    // ended. At k = 9 the disk is at 99 percent with state 0; k = 10 gives 100 percent and state
    // 1. These steps come after the ones above in the list, which is thus not sorted by time.
    for (int k = 1; k <= 10; ++k) {  // the disk fills up to full
        at(1000 * k, [k](auto& d) {
            d.hdd_percent = 90 + k;
            d.hdd_state = d.hdd_percent >= 100 ? 1 : 0;
        });
    }
    return s;
}

// Starts the simulator on the first loopback address whose port 1600 is free.
std::unique_ptr<tarn::sim::Simulator> start_simulator(const std::string& password) {
    std::random_device rd;
    std::vector<int> hosts;
    for (int n = 2; n < 255; ++n)
        hosts.push_back(n);
    // A random order makes it likely that demos running side by side begin their search at
    // different addresses.
    std::shuffle(hosts.begin(), hosts.end(), std::mt19937(rd()));
    std::string last_error;
    for (int n : hosts) {
        tarn::sim::SimulatorConfig config;
        config.address = "127.0.0." + std::to_string(n);
        config.demo_password = password;
        config.scenario = quick_scenario();
        auto sim = std::make_unique<tarn::sim::Simulator>(config);
        try {
            sim->start();
            // A start that throws ends up in the handler below, and the loop goes on with a new
            // simulator on the next address. The last message is kept so that the final error can
            // say why when every address has failed.
            return sim;
        } catch (const std::exception& e) {
            last_error = e.what();
        }
    }
    throw std::runtime_error("no free loopback address for the simulator: " + last_error);
}

struct StepResult {
    std::string name;
    bool ok = true;
    std::string detail;
};

// Holds references to the container, the presenter and the simulator, so all three must outlive
// it. The steps share its members: shown_ tells whether pictures arrive, failed_ decides the exit
// status, and recorded_ hands files from the recording step to the playback step.
class Demo {
  public:
    Demo(const DemoOptions& o, Container& c, Presenter& p, tarn::sim::Simulator& sim)
        : opts_(o),
          container_(c),
          presenter_(p),
          sim_(sim),
          jpeg_(VideoControl::create(c)),
          mpeg_(VideoControl::create(c)),
          device_(DeviceControl::create(c)) {}

    // The order matters: the device control logs in first, the live pictures must run before they
    // can be recorded, and both live connections close before the same two controls play the
    // files. A failed step does not end the run.
    int run(const Credentials& creds) {
        const std::string host = sim_.address();
        step("device control", [&] {
            // Registered before connecting, so that events raised from the login onwards are
            // counted.
            device_.on_event([this](const DeviceEvent& e) { note_event(e); });
            device_.connect(host, creds);
            return "logged in to " + host + " as " + creds.user + " (level " +
                   std::to_string(device_.status().login_level) + ")";
        });
        step("live pictures", [&] {
            jpeg_.connect(host, creds);
            mpeg_.connect(host, creds);
            jpeg_.show_camera(kJpegCamera);
            mpeg_.show_camera(kMpegCamera);
            // The digests start at 0, so the first look at a surface normally counts as a change
            // even if it holds no picture yet. Asking for three changes means that real pictures
            // have followed it.
            bool both = pump_until([&] { return shown_[0] >= 3 && shown_[1] >= 3; }, seconds(10));
            pump(milliseconds(1500));
            if (!both)
                throw std::runtime_error(missing_pictures());
            return "camera 1 (JPEG) and camera 2 (MPEG) showing";
        });
        // Recording and snapshot need live pictures, so a failure in either step before them skips
        // both. The steps further down go through the device control and are tried regardless.
        if (!failed_) {
            step("recording", [&] { return record(); });
            step("snapshot", [&] { return snapshot(); });
        }
        step("camera movement", [&] { return move_camera(); });
        step("alarm output", [&] { return alarm(); });
        step("caption", [&] {
            device_.set_caption(kJpegCamera, "Gate 2");
            return "camera 1 is now \"" + device_.caption(kJpegCamera) + "\"";
        });
        step("clock", [&] {
            ClockValue now = *parse_clock("now");
            device_.set_time(now.year, now.month, now.day, now.hour, now.minute, now.second);
            return "set to " + format_clock(now) + ", the device reports \"" + device_.time() +
                   "\"";
        });
        step("status", [&] {
            pump(milliseconds(1200));
            return describe_status(device_.status());
        });
        jpeg_.close();
        mpeg_.close();
        // Filled by record() alone, so there is no playback when recording was skipped or failed
        // before its first file was read. The device control stays open meanwhile, and its events
        // go on being counted.
        if (!recorded_.empty())
            step("playback", [&] { return play_back(); });
        device_.close();
        if (!opts_.out.empty()) {
            std::string shot = (std::filesystem::path(opts_.out) / "demo-window.bmp").string();
            // The window picture is an extra: if it cannot be saved it is left out of the file
            // list, and the exit status stays as it was.
            try {
                presenter_.save(shot);
                files_.push_back(shot + " (what the window showed last)");
            } catch (const std::exception&) {
            }
        }
        summary();
        return failed_ ? 1 : 0;
    }

  private:
    // Turns an exception from the body into a failed result instead of letting it end the demo.
    // Once an interrupt has been seen no further body is run, and the skipped steps get no entry
    // in results_.
    void step(const std::string& name, const std::function<std::string()>& body) {
        if (interrupted())
            return;
        current_ = name;
        say("demo: " + name + " ...");
        StepResult r{name, true, {}};
        try {
            r.detail = body();
        } catch (const std::exception& e) {
            r.ok = false;
            r.detail = e.what();
            failed_ = true;
        }
        say(std::string("demo: ") + name + (r.ok ? ": " : " FAILED: ") + r.detail);
        results_.push_back(r);
    }

    // Runs the window thread's loop and keeps the window up to date.
    void pump(milliseconds d) {
        // The condition is never met, so this lasts the whole time given unless an interrupt cuts
        // it short.
        pump_until([] { return false; }, d);
    }

    // Returns true as soon as done() holds after a slice, and false on an interrupt. When the time
    // is up done() is asked once more, so even a limit of zero tests it once.
    bool pump_until(const std::function<bool()>& done, milliseconds limit) {
        auto end = steady_clock::now() + limit;
        while (steady_clock::now() < end) {
            // Short slices: a played file changes picture every 10 ms tick.
            container_.pump(milliseconds(4));
            refresh();
            if (done())
                return true;
            if (interrupted())
                return false;
        }
        return done();
    }

    // Counts a picture whenever a surface's digest differs from the one seen last, so two
    // identical pictures in a row count once. The counting comes before the 30 ms check because
    // the early return would otherwise lose changes between two redraws.
    void refresh() {
        VideoControl* sides[2] = {&jpeg_, &mpeg_};
        for (int i = 0; i < 2; ++i) {
            std::uint64_t d = surface_digest(sides[i]->surface());
            if (d != digest_[i]) {
                digest_[i] = d;
                ++shown_[i];
            }
        }
        auto now = steady_clock::now();
        if (now - last_shown_ < milliseconds(30))
            return;  // the window needs no more
        last_shown_ = now;
        SurfaceView view = combined_.combine(jpeg_.surface(), mpeg_.surface());
        presenter_.show(view, {"tarn demo: " + current_, last_event_});
        for (const InputEvent& e : presenter_.poll_events()) {
            if (e.kind == InputEvent::Kind::Quit ||
                (e.kind == InputEvent::Kind::KeyDown && (e.key == Key::Escape || e.ch == 'q'))) {
                // Closing the window, Esc or q takes the same road as Ctrl-C, so the loops and
                // steps have to watch interrupted() only.
                std::raise(SIGINT);
            }
        }
    }

    void note_event(const DeviceEvent& e) {
        ++event_counts_[e.name];
        std::string text = describe_event(e);
        last_event_ = "event: " + text;
        // Events repeat every second while their state lasts; print each
        // new state once and count the repeats for the summary.
        auto& seen = last_status_[e.name];
        // The count is needed beside the comparison: a new entry in last_status_ starts at 0, so a
        // first event with status 0 would look like a repeat and never be printed.
        if (event_counts_[e.name] == 1 || seen != e.status) {
            say("demo: event " + e.name + ": " + text);
        }
        seen = e.status;
    }

    std::string missing_pictures() const {
        return "pictures shown: camera 1 " + std::to_string(shown_[0]) + ", camera 2 " +
               std::to_string(shown_[1]);
    }

    std::string record() {
        const std::filesystem::path out(opts_.out);
        const std::string base1 = (out / "camera1").string(), base2 = (out / "camera2").string();
        // The base names carry no extension. The checks below expect .mov from the JPEG camera and
        // .mpg from the MPEG one.
        jpeg_.start_recording(base1);
        mpeg_.start_recording(base2);
        Progress progress(stdout);
        auto start = steady_clock::now();
        const duration<double> limit(opts_.record_seconds);
        // shown_ keeps running from the live step, so the progress line subtracts the counts at
        // the start: 45 before and 60 now shows as 15.
        long before[2] = {shown_[0], shown_[1]};
        while (steady_clock::now() - start < limit && !interrupted()) {
            pump(milliseconds(100));
            double left = duration<double>(limit - (steady_clock::now() - start)).count();
            // Adding 0.5 rounds to the nearest second: 2.6 left shows as 3. The last pump may
            // overrun the limit slightly, and -0.05 still comes out as 0.
            progress.update("demo: recording: camera 1 " + std::to_string(shown_[0] - before[0]) +
                            " pictures, camera 2 " + std::to_string(shown_[1] - before[1]) +
                            " pictures, " + std::to_string(static_cast<int>(left + 0.5)) +
                            " s left");
        }
        progress.finish();
        jpeg_.stop_recording();
        mpeg_.stop_recording();
        pump(milliseconds(100));
        std::string detail;
        // Each file is entered as soon as it has been read, so if the .mpg is missing the step
        // fails but the .mov is still played back. The picture count comes from the file itself,
        // not from what the window showed.
        for (const std::string& path : {base1 + ".mov", base2 + ".mpg"}) {
            if (!std::filesystem::exists(path))
                throw std::runtime_error(path + " was not written");
            FileSource src(path);
            long pictures = path.ends_with(".mov")
                                ? static_cast<long>(read_movie(src).samples.size())
                                : scan_mpeg(src).pictures;
            std::string what = path + ": " + std::to_string(pictures) + " pictures, " +
                               std::to_string(src.size()) + " bytes";
            files_.push_back(what);
            recorded_.push_back(path);
            recorded_pictures_[path] = pictures;
            detail += (detail.empty() ? "" : "; ") + what;
        }
        return detail;
    }

    std::string snapshot() {
        const std::string path = (std::filesystem::path(opts_.out) / "snapshot.bmp").string();
        jpeg_.request_snapshot(path);
        // The file is written while the container is pumped, so its mere existence is not enough:
        // the wait ends once bitmap_complete accepts it, and after 5 s at the latest.
        if (!pump_until([&] { return bitmap_complete(path); }, seconds(5))) {
            throw std::runtime_error("no snapshot written within 5 s");
        }
        files_.push_back(path + ": " + std::to_string(std::filesystem::file_size(path)) +
                         " bytes (24-bit bitmap of camera 1)");
        return path;
    }

    std::string move_camera() {
        // The simulator's list grows over its whole life, so only entries from this index on
        // belong to this step.
        std::size_t before = sim_.ptz_commands().size();
        device_.ptz(*parse_ptz_action("rightstart"), kJpegCamera, -1);
        pump(milliseconds(400));
        device_.ptz(*parse_ptz_action("rightstop"), kJpegCamera, -1);
        device_.ptz(*parse_ptz_action("presetgoto"), kJpegCamera, 2);
        // Nothing is pumped after the last two calls, so this relies on a command having reached
        // the simulator by the time ptz returns.
        auto cmds = sim_.ptz_commands();
        std::string seen;
        for (std::size_t i = before; i < cmds.size(); ++i) {
            seen +=
                (seen.empty() ? "" : ", ") + cmds[i].keyword + " " + std::to_string(cmds[i].camera);
            if (cmds[i].param)
                seen += " " + std::to_string(*cmds[i].param);
        }
        if (cmds.size() - before != 3)
            throw std::runtime_error("the device received: " + seen);
        return "camera 1 panned right, then sent to preset 2 (the device received " + seen + ")";
    }

    // Output 1 is bit 0 of the polled alarm_state, and each change gets up to 3 s to appear there.
    // The output is switched off before the results are judged, so a failed first wait does not
    // leave it on.
    std::string alarm() {
        device_.set_alarm(1, true);
        bool on = pump_until([&] { return (device_.status().alarm_state & 1) != 0; }, seconds(3));
        device_.set_alarm(1, false);
        bool off = pump_until([&] { return (device_.status().alarm_state & 1) == 0; }, seconds(3));
        if (!on || !off)
            throw std::runtime_error("the polled alarm state did not follow");
        return "output 1 switched on, then off (the polled state followed both)";
    }

    std::string play_back() {
        std::string detail;
        VideoControl* players[2] = {&jpeg_, &mpeg_};
        for (std::size_t i = 0; i < recorded_.size() && i < 2; ++i) {
            const std::string& path = recorded_[i];
            // The extension picks the control and the matching index in shown_: a .mov goes to the
            // JPEG side, anything else to the MPEG side, whatever its place in recorded_.
            VideoControl& v = *players[path.ends_with(".mov") ? 0 : 1];
            int side = path.ends_with(".mov") ? 0 : 1;
            long before = shown_[side];
            if (!v.play(path))
                throw std::runtime_error("the video control refused " + path);
            // The file plays one picture per timer tick; it is over once the
            // pictures stop changing.
            long last = before;
            // The quiet time starts now, so a file that never shows a picture is given up after
            // about 0.8 s as well. If the last change comes 2 s in, the loop ends at roughly 2.8
            // s; 20 s is the upper bound for a file that keeps changing.
            auto quiet_since = steady_clock::now();
            auto end = steady_clock::now() + seconds(20);
            while (steady_clock::now() < end && !interrupted()) {
                pump(milliseconds(50));
                if (shown_[side] != last) {
                    last = shown_[side];
                    quiet_since = steady_clock::now();
                } else if (steady_clock::now() - quiet_since > milliseconds(800)) {
                    break;
                }
            }
            v.stop_playing();
            detail += (detail.empty() ? "" : "; ") + path + ": " +
                      std::to_string(recorded_pictures_[path]) + " pictures in the file, " +
                      std::to_string(shown_[side] - before) + " seen in the window";
        }
        return detail;
    }

    // Prints just the steps that were started. The heading follows failed_ alone, so a run stopped
    // early without a failure reads as passed, and the closing line tells that it was cut short.
    void summary() {
        std::printf("\ndemo summary (%s)\n", failed_ ? "some steps failed" : "all steps passed");
        for (const auto& r : results_) {
            std::printf("  %-16s %s%s\n", r.name.c_str(), r.ok ? "" : "FAILED: ", r.detail.c_str());
        }
        std::string events;
        for (const auto& [name, count] : event_counts_) {
            events += (events.empty() ? "" : ", ") + name + " x" + std::to_string(count);
        }
        std::printf("  %-16s %s\n", "events", events.empty() ? "none" : events.c_str());
        std::printf("  %-16s %ld pictures from camera 1, %ld from camera 2 (live and played)\n",
                    "window", shown_[0], shown_[1]);
        std::printf("  files written:\n");
        for (const auto& f : files_)
            std::printf("    %s\n", f.c_str());
        if (interrupted())
            std::printf("  (stopped early by request)\n");
        std::fflush(stdout);
    }

    DemoOptions opts_;
    Container& container_;
    Presenter& presenter_;
    tarn::sim::Simulator& sim_;
    VideoControl jpeg_, mpeg_;
    DeviceControl device_;
    SideBySide combined_;
    // Here and in shown_, index 0 belongs to jpeg_ and index 1 to mpeg_.
    std::uint64_t digest_[2] = {0, 0};
    steady_clock::time_point last_shown_{};
    long shown_[2] = {0, 0};
    std::string current_ = "starting";
    std::string last_event_;
    std::map<std::string, long> event_counts_;
    std::map<std::string, std::int32_t> last_status_;
    std::vector<StepResult> results_;
    // files_ holds finished lines of text for the summary, while recorded_ holds bare paths that
    // play_back can open.
    std::vector<std::string> files_, recorded_;
    std::map<std::string, long> recorded_pictures_;
    bool failed_ = false;
};

int run_demo(DemoOptions o) {
    // Declared first, so it is destroyed last and covers the setup as well as the steps.
    InterruptGuard guard;
    if (o.out.empty()) {
        std::string base = (std::filesystem::temp_directory_path() / "tarn-demo-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable buffer
        // that ends in NUL.
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("cannot make a folder for the files");
        o.out = buf.data();
    } else {
        std::filesystem::create_directories(o.out);
    }
    Credentials creds;
    creds.user = tarn::sim::kDefaultDemoUser;
    creds.password = one_time_password();  // the simulator and the controls share it, nobody else
    auto sim = start_simulator(creds.password);
    say("demo: simulated device on " + sim->address() + " port " +
        std::to_string(sim->command_port()) + ", user " + creds.user + " with a one-time password");
    say("demo: files go to " + o.out);

    ContainerOptions copts;
    auto container = make_container(copts);
    PresenterOptions popts;
    popts.title = "tarn demo";
    // Room for two control surfaces side by side and 4 pixels more: a control width of 352 would
    // give 708.
    popts.width = copts.width * 2 + 4;
    popts.height = copts.height;
    popts.headless = o.headless;
    std::string why;
    auto presenter = open_presenter(popts, &why);
    say(presenter->windowed() ? "demo: showing cameras 1 and 2 in a window"
                              : "demo: running headless (" + why + ")");
    int status = 0;
    {
        // The inner block destroys the Demo and its controls before the simulator is stopped, and
        // while the container they were created in still exists.
        Demo demo(o, *container, *presenter, *sim);
        status = demo.run(creds);
    }
    sim->stop();
    return status;
}

#else

// Keeps the subcommand registered in a build without the simulator; running it then fails with
// this reason.
int run_demo(const DemoOptions&) {
    throw std::runtime_error("this build has no device simulator (sim/ is not built)");
}

#endif

}  // namespace

static tarn::cli::Runner setup_demo(CLI::App& sub) {
    // Static because the parser writes into it after this function has returned. run_demo takes
    // its own copy, which it may change when it picks a folder.
    static DemoOptions o;
    sub.add_flag("--headless", o.headless, "Do not open a window even if a display exists");
    sub.add_option("--out", o.out,
                   "Folder for the recordings and the snapshot (default: a new folder under the "
                   "temporary directory)");
    sub.add_option("--record-seconds", o.record_seconds, "How long to record each camera")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 60.0));
    sub.footer(
        "Starts a simulated device on a free loopback address (127.0.0.N, port 1600), opens a "
        "device control and two video controls against it, shows camera 1 (JPEG) and camera 2 "
        "(MPEG-1) live, records both (.mov and .mpg), takes a snapshot, moves camera 1, switches "
        "alarm output 1, sets a caption and the clock, prints the status events as they fire, "
        "plays the recordings back and sums up. Ctrl-C stops it early, files complete.");
    return [] { return run_demo(o); };
}

TARN_SUBCOMMAND(demo, "Run the kit against a simulated device on this machine", setup_demo);
