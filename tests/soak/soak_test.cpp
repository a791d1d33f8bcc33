// Eight controls on one window thread, four video controls streaming and
// recording (two JPEG cameras, two MPEG cameras) and four device controls
// polling, against one simulator into which faults are injected at random
// (seeded): silence, garbage, slow and split replies, frames cut or mixed
// with junk, the device restarting. Memory and open descriptors must stay
// flat, and every recording stopped on the way must be a file ffprobe reads
// with exactly the pictures recorded into it.
#include "reliability_support.h"

#include "video/video_ctrl.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>

namespace tarn::reliability {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

long OpenDescriptors() {
    long n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n - 3;  // ".", ".." and the directory's own descriptor
}

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

struct Recording {
    std::string file;
    std::uint64_t frames;
};

struct Viewer {
    std::unique_ptr<video::CVideoCtrl> ctrl;
    int camera = 1;
    int files = 0;
    std::string current;  // base name of the file being recorded, "" when none
};

TEST(Soak, EightControlsUnderRandomFaultsStayFlat) {
    if (!HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffprobe";
    ShortLimits limits;
    const int seconds = EnvInt("TARN_SOAK_SECONDS", 300);
    const unsigned seed = static_cast<unsigned>(EnvInt("TARN_SOAK_SEED", 1));
    std::mt19937 rng(seed);
    TempDir dir;

    sim::SimulatorConfig config;
    config.scenario = sim::demo_scenario();
    // The simulator runs in this process: keep its wire record small, so the
    // resident figures are the controls' own.
    config.record_limit_bytes = 2048;
    // Movies name their track 352 x 240 whatever the pictures' size, and
    // ffmpeg takes pictures of half that height for the two fields of one
    // frame; the JPEG cameras here send full-size pictures, so that
    // ffprobe's count is the number of pictures.
    for (auto& camera : config.cameras) {
        if (camera.kind == sim::PictureKind::jpeg) {
            camera.width = 352;
            camera.height = 288;
        }
    }
    auto device = StartSimulator(config);
    ASSERT_TRUE(device);
    const std::string address = device->address();

    const long fd_base = OpenDescriptors();  // before any control exists
    std::vector<Viewer> viewers(4);
    std::vector<std::unique_ptr<DeviceControl>> panels;
    std::vector<Recording> finished;
    auto connect_viewer = [&](Viewer& v) {
        v.ctrl->SetUserName("demo");
        v.ctrl->SetPassWord("demo");
        v.ctrl->Setcamera(static_cast<std::int16_t>(v.camera));
        v.ctrl->SetServerIP(address);
        v.ctrl->LiveStart();
    };
    auto stop_recording = [&](Viewer& v) {
        if (v.current.empty())
            return;
        v.ctrl->StopSaveImage();
        const auto frames = v.ctrl->FramesRecorded();
        const std::string file = v.current + (v.camera % 2 == 1 ? ".mov" : ".mpg");
        if (frames > 0 || std::filesystem::exists(file))
            finished.push_back({file, frames});
        v.current.clear();
    };
    auto start_recording = [&](Viewer& v) {
        v.current = dir / ("cam" + std::to_string(v.camera) + "_" + std::to_string(++v.files));
        v.ctrl->StartSaveImage(v.current);
    };
    for (int i = 0; i < 4; ++i) {
        viewers[i].ctrl = std::make_unique<video::CVideoCtrl>();
        viewers[i].ctrl->MoveWindow(176, 144);
        viewers[i].camera = i + 1;
        connect_viewer(viewers[i]);
        start_recording(viewers[i]);
        panels.push_back(std::make_unique<DeviceControl>());
        panels.back()->Login(address, "demo", "demo");
    }

    // Warm up before the first figures: decoders, buffers and the first
    // recordings have taken what they keep.
    Pump(5s);
    const long fd_start = OpenDescriptors();
    const long rss_start = ResidentKiB();
    long rss_peak = rss_start;
    long fd_peak = fd_start;
    std::printf("soak: %d s, seed %u; start: %ld descriptors, %ld KiB resident\n", seconds, seed,
                fd_start, rss_start);

    std::uniform_int_distribution<int> pick(0, 99);
    int faults = 0, restarts = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const int roll = pick(rng);
        sim::FaultConfig f;
        if (roll < 10) {
            f.silence = true;
        } else if (roll < 20) {
            f.garbage = true;
        } else if (roll < 30) {
            f.reply_delay_ms = 300;
        } else if (roll < 40) {
            f.split_reply_bytes = 3;
            f.split_frame_bytes = 1000;
        } else if (roll < 50) {
            f.close_frame_mid = true;
        } else if (roll < 60) {
            f.junk_between_frames = 200;
        } else if (roll < 65) {
            f.close_after_lines = 2;
        }
        if (roll >= 65 && roll < 72) {
            device->stop();
            device.reset();
            device = StartSimulator(config, address);
            ASSERT_TRUE(device) << "could not listen again on " << address;
            ++restarts;
        } else if (roll < 65) {
            device->set_faults(f);
            ++faults;
        }
        // Fault on: commands and polls run into it.
        const auto fault_call = Timed([&] {
            Pump(1200ms);
            for (auto& p : panels)
                p->Call("GetCaption", {pf::Variant::I2(1)});
        });
        EXPECT_LT(fault_call, 1200ms + 4 * kCallBound);
        device->set_faults({});

        // Recover: controls that lost their device connect again; every
        // viewer finishes its file and starts the next one.
        for (auto& v : viewers) {
            stop_recording(v);
            if (!v.ctrl->HasReceiver() || pick(rng) < 10) {
                v.ctrl->Close();
                connect_viewer(v);
            }
            start_recording(v);
        }
        for (auto& p : panels) {
            if (pick(rng) < 30) {
                p->Call("Close");
                p->Login(address, "demo", "demo");
            }
        }
        Pump(1500ms);
        rss_peak = std::max(rss_peak, ResidentKiB());
        fd_peak = std::max(fd_peak, OpenDescriptors());
    }
    for (auto& v : viewers) {
        stop_recording(v);
        v.ctrl->Close();
    }
    for (auto& p : panels)
        p->Call("Close");
    Pump(500ms);

    const long fd_end = OpenDescriptors();
    const long rss_end = ResidentKiB();
    std::uint64_t pictures = 0;
    for (const auto& r : finished)
        pictures += r.frames;
    std::printf(
        "soak: end: %ld descriptors (peak %ld while running, %ld before the controls), %ld KiB "
        "resident (peak %ld KiB); %d faults, %d restarts, %zu recordings, %llu pictures "
        "recorded\n",
        fd_end, fd_peak, fd_base, rss_end, rss_peak, faults, restarts, finished.size(),
        static_cast<unsigned long long>(pictures));

    // Connections come and go with the faults; a leak would pile up.
    EXPECT_LE(fd_peak, fd_start + 16) << "descriptors pile up while running";
    EXPECT_LE(fd_end, fd_base + 2) << "descriptors leaked";
    if constexpr (kAddressSanitizer) {
        // Freed memory waits in the sanitizer's quarantine (up to 256 MiB),
        // so resident size says nothing here; LeakSanitizer checks at exit.
        std::printf("soak: resident growth not checked under AddressSanitizer\n");
    } else {
        EXPECT_LT(rss_end - rss_start, 64 * 1024) << "resident memory grew";
    }
    std::size_t checked = 0;
    for (const auto& r : finished) {
        std::string why;
        const long frames = ProbeFrames(r.file, &why);
        EXPECT_EQ(frames, static_cast<long>(r.frames)) << r.file << ": " << why;
        checked += frames == static_cast<long>(r.frames);
    }
    std::printf("soak: %zu of %zu recordings read by ffprobe with every picture\n", checked,
                finished.size());
    EXPECT_GT(pictures, 0u);
}

}  // namespace
}  // namespace tarn::reliability
