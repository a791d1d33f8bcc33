/*
 * Turns command-line options into a simulator configuration, runs the simulator and waits. Parsing
 * fills a shared SimOptions; the runner then builds a SimulatorConfig from it, adding the password
 * from the environment, the accounts file, the cameras and the faults. The configuration must be
 * complete before the simulator is constructed from it. After the start the runner prints address,
 * accounts and cameras, then sleeps in short steps until Ctrl-C or the time limit, and stops the
 * device.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "interrupt.h"
#include "sim/accounts_file.h"
#include "sim/simulator.h"
#include "subcommand.h"

// `tarn sim`: runs the device simulator until Ctrl-C.
namespace {

// Raw option values, kept apart from SimulatorConfig because some need combining or checking
// first; the values set here are also the defaults that the help shows for options that capture
// theirs.
struct SimOptions {
    std::string address = "127.0.0.1";
    int port = 1600;
    std::string accounts_file;
    bool no_demo = false;
    std::string demo_user = tarn::sim::kDefaultDemoUser;
    int demo_level = 0;
    std::vector<std::string> cameras;
    int fps = 25;
    std::string scenario = "demo";
    bool quiet = false;
    double duration = 0;
    tarn::sim::FaultConfig faults;
    // Two flags and a count that the runner folds into its copy of faults: the flags become one
    // frame_accept setting, the count a switch and a number.
    bool refuse_frames = false;
    bool never_accept_frames = false;
    // Negative means off, because 0 is a real choice: cut the very first frame.
    int close_frame_mid = -1;
};

// N:jpeg|mpeg[:WxH[:FPS]]
tarn::sim::CameraConfig parse_camera(const std::string& camera_text, int default_fps) {
    tarn::sim::CameraConfig c;
    c.frames_per_second = default_fps;
    // Room for seven letters and the terminating zero, matching the %7 width in the scan.
    char kind[8] = {};
    int n = 0, w = 352, h = 288, fps = default_fps;
    // Fields that the text leaves out keep the values set above: "3:jpeg:176x144" gives got = 4
    // and the default frame rate, "1:mpeg" gives got = 2 and 352x288.
    int got = std::sscanf(camera_text.c_str(), "%d:%7[a-z]:%dx%d:%d", &n, kind, &w, &h, &fps);
    std::string k = kind;
    // Two fields are the least, since number and kind have no default; got == 3 is a width without
    // a height, such as "1:jpeg:640".
    if (got < 2 || n < 1 || n > 16 || (k != "jpeg" && k != "mpeg") || got == 3 || w < 16 ||
        h < 16 || w > 4096 || h > 4096 || fps < 1 || fps > 100) {
        throw std::runtime_error("bad --camera " + camera_text +
                                 " (expected N:jpeg|mpeg[:WxH[:FPS]])");
    }
    c.number = n;
    c.kind = k == "jpeg" ? tarn::sim::PictureKind::jpeg : tarn::sim::PictureKind::mpeg1;
    // Only MPEG-1 has these tighter limits: 704x576 passes as jpeg and is refused as mpeg, and so
    // is 175x144 for its odd width.
    if (c.kind == tarn::sim::PictureKind::mpeg1 && (w > 352 || h > 288 || w % 2 || h % 2)) {
        throw std::runtime_error("MPEG-1 cameras are at most 352x288 with even sizes: " +
                                 camera_text);
    }
    c.width = w;
    c.height = h;
    c.frames_per_second = fps;
    return c;
}

}  // namespace

TARN_SUBCOMMAND(
    sim, "Run the device simulator (a networked video recorder on loopback)", [](CLI::App& sub) {
        // Options are bound to the members of this object, and the runner holds a copy of the
        // pointer, so the values outlive this setup function.
        auto o = std::make_shared<SimOptions>();
        sub.footer(
            "Accounts: the demo account (user \"demo\", level 0) has the password given by the\n"
            "environment variable TARN_SIM_DEMO_PASSWORD, or the documented default \"demo\".\n"
            "An accounts file has one \"user level password\" per line; levels 0-1 operate,\n"
            "2 watches, 3 and above are refused. Stop with Ctrl-C.");
        sub.add_option("--address", o->address, "IPv4 loopback address to listen on")
            ->capture_default_str();
        sub.add_option("--port", o->port, "command port (0: any free port)")
            ->check(CLI::Range(0, 65535))
            ->capture_default_str();
        sub.add_option("--accounts", o->accounts_file,
                       "accounts file: lines of \"user level password\"")
            ->check(CLI::ExistingFile);
        sub.add_flag("--no-demo-account", o->no_demo, "do not accept the demo account");
        sub.add_option("--demo-user", o->demo_user, "user name of the demo account")
            ->capture_default_str();
        sub.add_option("--demo-level", o->demo_level, "login level of the demo account")
            ->capture_default_str();
        sub.add_option("--camera", o->cameras,
                       "camera N:jpeg|mpeg[:WxH[:FPS]] (repeatable; replaces the default cameras "
                       "1:jpeg 2:mpeg 3:jpeg:176x144 4:mpeg:176x144)");
        sub.add_option("--fps", o->fps, "frame rate of cameras that name none")
            ->check(CLI::Range(1, 100))
            ->capture_default_str();
        sub.add_option("--scenario", o->scenario,
                       "status scenario: demo (motion, inputs, video loss and a filling disk, "
                       "looping every 60 s) or quiet (fixed status)")
            ->check(CLI::IsMember({"demo", "quiet"}))
            ->capture_default_str();
        sub.add_flag("--quiet", o->quiet, "do not log received lines");
        sub.add_option("--duration", o->duration,
                       "stop after this many seconds (0: run until Ctrl-C)")
            ->check(CLI::NonNegativeNumber);
        auto* faults = sub.add_option_group("Fault modes");
        faults->add_flag("--silence", o->faults.silence, "never answer a line");
        faults->add_flag("--garbage", o->faults.garbage, "answer every line with random bytes");
        faults
            ->add_option("--split-replies", o->faults.split_reply_bytes,
                         "write every reply in pieces of N bytes")
            ->check(CLI::PositiveNumber);
        faults
            ->add_option("--split-frames", o->faults.split_frame_bytes,
                         "write every frame in pieces of N bytes")
            ->check(CLI::PositiveNumber);
        faults
            ->add_option("--split-pause-us", o->faults.split_pause_us,
                         "pause between pieces, microseconds")
            ->check(CLI::NonNegativeNumber)
            ->capture_default_str();
        faults
            ->add_option("--close-after-lines", o->faults.close_after_lines,
                         "answer N lines, then close the command connection")
            ->check(CLI::PositiveNumber);
        faults
            ->add_option(
                "--close-frame-mid", o->close_frame_mid,
                "after N whole frames, close the frame connection in the middle of a frame")
            ->check(CLI::NonNegativeNumber);
        faults
            ->add_option("--junk", o->faults.junk_between_frames,
                         "write N junk bytes between frames")
            ->check(CLI::PositiveNumber);
        faults->add_flag("--refuse-frames", o->refuse_frames,
                         "announce a frame port on which connections are refused");
        faults->add_flag("--never-accept-frames", o->never_accept_frames,
                         "listen on the frame port but never accept");
        faults->add_flag("--no-ackstart", o->faults.start_without_ackstart,
                         "answer START with an error line instead of ACKSTART");
        faults->add_option("--delay-ms", o->faults.reply_delay_ms, "delay every reply by N ms")
            ->check(CLI::NonNegativeNumber);

        return [o] {
            using namespace tarn::sim;
            SimulatorConfig config;
            config.address = o->address;
            // The range check on --port keeps the value within 16 bits, so the cast loses nothing.
            config.command_port = static_cast<std::uint16_t>(o->port);
            config.demo_account = !o->no_demo;
            config.demo_user = o->demo_user;
            config.demo_level = o->demo_level;
            bool default_password = true;
            // An empty variable counts as unset and leaves the configuration's own password. The
            // flag compares contents, so setting the variable to the default text still prints the
            // default note.
            if (const char* pw = std::getenv("TARN_SIM_DEMO_PASSWORD"); pw != nullptr && *pw != 0) {
                config.demo_password = pw;
                default_password = config.demo_password == kDefaultDemoPassword;
            }
            if (!o->accounts_file.empty()) {
                config.accounts = load_accounts_file(o->accounts_file);
            }
            // One --camera is enough to drop the whole default list; without any, the default
            // cameras stay and take only the frame rate from --fps.
            if (!o->cameras.empty()) {
                config.cameras.clear();
                for (const std::string& camera_text : o->cameras) {
                    config.cameras.push_back(parse_camera(camera_text, o->fps));
                }
            } else {
                for (CameraConfig& c : config.cameras) {
                    c.frames_per_second = o->fps;
                }
            }
            if (o->scenario == "demo") {
                config.scenario = demo_scenario();
            }
            // Nobody reads the record here: keep no received bytes (nor passwords) in memory.
            config.record_limit_bytes = 0;
            config.faults = o->faults;
            // This must follow the copy of faults above, which would overwrite it. With both flags
            // given, refuse wins.
            if (o->refuse_frames) {
                config.faults.frame_accept = FrameAccept::refuse;
            } else if (o->never_accept_frames) {
                config.faults.frame_accept = FrameAccept::never_accept;
            }
            if (o->close_frame_mid >= 0) {
                config.faults.close_frame_mid = true;
                config.faults.close_frame_after = o->close_frame_mid;
            }
            // Log lines go to stderr, which keeps the listing on stdout apart from them.
            if (!o->quiet) {
                config.log = [](const std::string& line) {
                    std::fprintf(stderr, "%s\n", line.c_str());
                };
            }

            tarn::front::InterruptGuard interrupt_guard;
            Simulator device(config);
            device.start();

            // Address and port are asked of the running device and not read from the options: with
            // --port 0 the port is known only after start().
            std::printf("tarn sim: listening on %s:%u\n", device.address().c_str(),
                        static_cast<unsigned>(device.command_port()));
            std::printf("accounts:\n");
            if (config.demo_account) {
                std::printf("  %s (level %d)%s\n", config.demo_user.c_str(), config.demo_level,
                            default_password ? ", password: the documented default" : "");
            }
            for (const Account& a : config.accounts) {
                std::printf("  %s (level %d)\n", a.user.c_str(), a.level);
            }
            std::printf("cameras:\n");
            for (const CameraConfig& c : config.cameras) {
                std::printf("  %d: %s %dx%d at %d/s\n", c.number,
                            c.kind == PictureKind::jpeg ? "JPEG" : "MPEG-1", c.width, c.height,
                            c.frames_per_second);
            }
            std::printf("Ctrl-C stops.\n");
            // Into a pipe or file stdout is block-buffered, so without the flush a program waiting
            // for the port would see nothing until the end.
            std::fflush(stdout);

            // 2.5 s becomes 2500 ms. With a duration of 0 this time has passed at once, and the
            // loop below never looks at it, because the duration test comes first.
            auto until = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<long long>(o->duration * 1000));
            while (!tarn::front::interrupted() &&
                   (o->duration <= 0 || std::chrono::steady_clock::now() < until)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            device.stop();
            std::printf("tarn sim: stopped\n");
            return 0;
        };
    });
