// The viewer in a real X server (Xvfb): it opens, shows the simulator's
// picture where its window is, turns a held arrow key into PTZ lines at the
// device, and closes cleanly on q.
#include "bitmap_file.h"
#include "sim_host.h"
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono;
using tarn::test::run;
using tarn::test::SimHost;
using tarn::test::TempDir;

namespace {

// An X server on a display number it picks itself (-displayfd), so tests
// never fight over one.
class VirtualDisplay {
  public:
    // The server's own choice of display number comes back through the pipe as text: Xvfb writes
    // digits and a newline, so "99\n" becomes ":99". When the pipe fails or no digit arrives,
    // display_ stays empty, and the tests check name() for that before doing anything else.
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = tarn::test::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                  "1024x768x24", "-nolisten", "tcp"},
                                 {}, -1, -1, open("/dev/null", O_WRONLY | O_CLOEXEC));
        // The parent's write end has to go; while it stays open, the pipe can't report POLLHUP
        // when Xvfb dies, and the loop would run its full 15 seconds.
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        auto end = steady_clock::now() + seconds(15);
        while (steady_clock::now() < end && poll(&p, 1, 200) >= 0) {
            char c;
            // A 200 ms poll that times out leaves revents at 0 and just goes round again. Data is
            // read before the hang-up is looked at, so digits still in the pipe are kept even if
            // the writer has closed it.
            if (!(p.revents & POLLIN) || read(fds[0], &c, 1) != 1) {
                if (p.revents & POLLHUP)
                    break;
                continue;
            }
            if (c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~VirtualDisplay() {
        // Both tests declare the display first, so it is destroyed last, after the simulator and
        // the temporary directory. The waitpid reaps the server so that no zombie stays behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return display_; }
    std::string env() const { return "DISPLAY=" + display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs one X tool with DISPLAY set to this server, so that it can't act on the desktop of whoever
// runs the tests.
tarn::test::RunResult on_display(const VirtualDisplay& d, std::vector<std::string> argv) {
    return run(argv, {d.env()}, 20);
}

// Turns KEY=VALUE lines into numbers: "X=10" gives out["X"] == 10. Lines without '=' are skipped,
// and a value that isn't a number becomes 0. A failed xdotool call gives an empty map, in which a
// lookup with [] also yields 0.
std::map<std::string, int> window_geometry(const VirtualDisplay& d, const std::string& id) {
    auto r = on_display(d, {"xdotool", "getwindowgeometry", "--shell", id});
    std::map<std::string, int> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return out;
}

// The whole line must match, so "PTZUPSTART 1" isn't satisfied by a line for camera 10.
bool saw_line(tarn::sim::Simulator& sim, const std::string& text) {
    return sim
        .wait_for_line([&](const tarn::sim::ReceivedLine& l) { return l.text == text; }, seconds(5))
        .has_value();
}

}  // namespace

TEST(TarnViewer, ShowsTheLivePictureReactsToKeysAndClosesCleanly) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    SimHost host;
    TempDir dir;
    int log = open(dir.file("view.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    pid_t viewer = tarn::test::spawn(
        {tarn::test::tarn_binary(), "view", host.address(), "--user", SimHost::kUser, "--width",
         "352", "--height", "288", "--seconds", "90", "--out", dir.path()},
        {display.env(), host.password_env()}, -1, log, log);
    close(log);
    // waitpid returns 0 only while the viewer still runs. If it has already exited, this call
    // reaps it and no signal is sent, since its pid may by then belong to another process.
    auto cleanup = [&] {
        if (waitpid(viewer, nullptr, WNOHANG) == 0) {
            kill(viewer, SIGKILL);
            waitpid(viewer, nullptr, 0);
        }
    };

    // Live: the simulator streams camera 1 to the viewer's session.
    bool live = host.sim->wait_for_sessions(
        [](const auto& sessions) {
            for (const auto& s : sessions) {
                // Both conditions must hold for the same session: a camera is live and at least 11
                // frames have gone out to it.
                if (!s.live_cameras.empty() && s.frames_sent > 10)
                    return true;
            }
            return false;
        },
        seconds(20));
    if (!live) {
        cleanup();
        auto text = tarn::test::read_file(dir.file("view.log"));
        FAIL() << "no live stream: " << std::string(text.begin(), text.end());
    }
    // The count above says what the device sent, not what the viewer has drawn; the pause lets a
    // picture reach the window before the screenshot.
    std::this_thread::sleep_for(milliseconds(800));

    auto found = on_display(display, {"xdotool", "search", "--name", "tarn view"});
    // xdotool prints one window id per line and the first is taken. With no newline, find gives
    // npos and substr keeps the whole text, so empty output means that no window was found.
    std::string id = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(id.empty()) << found.err;
    auto geo = window_geometry(display, id);
    // The shot covers the whole screen, which is why the window's position is needed to find the
    // picture in it. The options ask for a plain 24-bit BMP instead of a palette image.
    auto shot = on_display(display, {"import", "-window", "root", "-depth", "8", "-type",
                                     "TrueColor", "BMP3:" + dir.file("screen.bmp")});
    ASSERT_EQ(shot.status, 0) << shot.err;
    auto screen = tarn::front::read_bmp(dir.file("screen.bmp"));
    // The size repeats --width and --height from the command line. Each of the eight bars is 352 /
    // 8 = 44 pixels wide, so the first is sampled near geo["X"] + 22.
    tarn::test::expect_colour_bars(screen, geo["X"], geo["Y"], 352, 288);

    // A held arrow key moves the camera until it is released.
    on_display(display, {"xdotool", "windowfocus", "--sync", id});
    // keydown leaves the key pressed after xdotool exits, so the start line can be checked before
    // keyup causes the stop line. These calls name no window and go to whichever has the focus,
    // hence the windowfocus --sync before them.
    on_display(display, {"xdotool", "keydown", "Up"});
    EXPECT_TRUE(saw_line(*host.sim, "PTZUPSTART 1"));
    on_display(display, {"xdotool", "keyup", "Up"});
    EXPECT_TRUE(saw_line(*host.sim, "PTZUPSTOP 1"));

    // Keys for the alarm output, a snapshot and a short recording.
    on_display(display, {"xdotool", "key", "a"});
    bool alarm_on = false;
    for (int i = 0; i < 50 && !alarm_on; ++i) {
        // Only the lowest bit is tested, so other outputs being on doesn't matter. The loop gives
        // the key up to 50 x 100 ms = 5 seconds to take effect.
        alarm_on = (host.sim->alarm_output_state() & 1) != 0;
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(alarm_on);
    on_display(display, {"xdotool", "key", "s"});
    // The first r starts the recording and the second ends it; the 1.5 seconds between them must
    // yield the more than 5 frames checked below.
    on_display(display, {"xdotool", "key", "r"});
    std::this_thread::sleep_for(milliseconds(1500));
    on_display(display, {"xdotool", "key", "r"});
    // Polls the directory for about 5 seconds and returns the first match, or an empty string. The
    // name prefix is needed as well as the extension, because screen.bmp from the screenshot lies
    // in the same directory. rfind with position 0 tests for a prefix.
    auto written = [&](const std::string& ext) {
        for (int i = 0; i < 50; ++i) {
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                if (e.path().extension() == ext &&
                    e.path().filename().string().rfind("tarn-camera1-", 0) == 0) {
                    return e.path().string();
                }
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        return std::string();
    };
    std::string snapshot = written(".bmp"), movie = written(".mov");
    ASSERT_FALSE(snapshot.empty());
    EXPECT_EQ(tarn::front::read_bmp(snapshot).width, 352);
    ASSERT_FALSE(movie.empty());
    std::this_thread::sleep_for(milliseconds(300));  // the movie atom goes out at the stop
    EXPECT_GT(tarn::test::ffprobe_frames(movie).first, 5) << movie;

    on_display(display, {"xdotool", "key", "q"});
    int status = -1;
    auto end = steady_clock::now() + seconds(15);
    // A result of 0 means the viewer is still running; any other result ends the loop, with the
    // exit status stored for the checks below.
    while (steady_clock::now() < end && waitpid(viewer, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    if (steady_clock::now() >= end) {
        cleanup();
        FAIL() << "the viewer did not close on q";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(saw_line(*host.sim, "END"));
}

namespace {

// Rereads the whole log every 100 ms until the text turns up or the limit passes. Older text
// counts too, so this only suits a message that hasn't been logged before.
bool log_says(const std::string& path, const std::string& text, seconds limit) {
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        auto bytes = tarn::test::read_file(path);
        if (std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
}

}  // namespace

TEST(TarnViewer, StaysResponsiveWhileTheDeviceIsSlowOrGone) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    auto host = std::make_unique<SimHost>();
    // Copies, because host is destroyed halfway through while its address and password are needed
    // again for the second simulator.
    const std::string address = host->address(), password = host->password;
    TempDir dir;
    const std::string log_path = dir.file("view.log");
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    pid_t viewer = tarn::test::spawn(
        {tarn::test::tarn_binary(), "view", address, "--user", SimHost::kUser, "--seconds", "90"},
        {display.env(), host->password_env()}, -1, log, log);
    close(log);
    EXPECT_TRUE(log_says(log_path, "device: live", seconds(20)));

    // A slow device: every reply takes 2.5 s, so each poll holds the
    // controls' thread; the window's thread goes on and says so.
    tarn::sim::FaultConfig slow;
    slow.reply_delay_ms = 2500;
    host->sim->set_faults(slow);
    EXPECT_TRUE(log_says(log_path, "device: device not answering, waiting", seconds(15)));
    // Back to default behaviour before the device goes away, so that the next messages stem from
    // its absence and not from slow replies.
    host->sim->set_faults({});

    host.reset();  // the device goes away
    EXPECT_TRUE(log_says(log_path, "device: no pictures for", seconds(15)));
    EXPECT_TRUE(log_says(log_path, "device: cannot reach the device at " + address, seconds(20)));

    // It comes back at the same address; the viewer logs in again by itself.
    SimHost again([&](tarn::sim::SimulatorConfig& c) {
        // The running viewer still uses the address and password it was started with, so the new
        // simulator has to take over both.
        c.address = address;
        c.accounts = {{SimHost::kUser, password, 0}};
    });
    ASSERT_EQ(again.address(), address);
    auto bytes = tarn::test::read_file(log_path);
    std::size_t seen = bytes.size();
    bool live_again = false;
    auto end = steady_clock::now() + seconds(20);
    while (!live_again && steady_clock::now() < end) {
        bytes = tarn::test::read_file(log_path);
        // The log already holds a "device: live" from the first connection, so only bytes past the
        // size noted in seen are searched.
        live_again = std::string(bytes.begin() + static_cast<std::ptrdiff_t>(seen), bytes.end())
                         .find("device: live") != std::string::npos;
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(live_again) << std::string(bytes.begin(), bytes.end());

    auto found = on_display(display, {"xdotool", "search", "--name", "tarn view"});
    std::string id = found.out.substr(0, found.out.find('\n'));
    on_display(display, {"xdotool", "windowfocus", "--sync", id});
    on_display(display, {"xdotool", "key", "q"});
    int status = -1;
    end = steady_clock::now() + seconds(15);
    while (steady_clock::now() < end && waitpid(viewer, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    if (steady_clock::now() >= end) {
        // FAIL returns from the test at once, so the viewer must be killed and reaped first or it
        // would outlive the test.
        kill(viewer, SIGKILL);
        waitpid(viewer, nullptr, 0);
        FAIL() << "the viewer did not close on q";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
