// A scripted client against the real simulator over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "sim/picture_source.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using tarn::sim::SimulatorConfig;

TEST(SimulatorSession, LoginPollsCaptionsClockAndCommandsReachTheDevice) {
    SimulatorConfig config;
    config.accounts = {{"viewer", "v pw", 2}};
    auto sim = start_simulator("127.83.1.1", config);
    Session s = open_session(*sim);
    Connection& c = s.command;

    // The order of the exchanges matters: the second GETALARMOUTSTATE and PTZSTATUS repeat earlier
    // queries and must show what the commands in between changed. The tag literals are split after
    // \x03 because a hex escape takes in every hex digit that follows, so "\x032" would be one
    // character.
    struct Exchange {
        const char* line;
        const char* reply;
    } script[] = {
        {"PTZSTATUS", "ACKPTZSTATUS 15 0"},
        {"GETALARMOUTSTATE", "ACKGETALARMOUTSTATE 4 0"},
        {"GETFRAMESTATUS", "ACKGETFRAMESTATUS 0 0 0"},
        {"GETHDDPERCENT", "ACKGETHDDPERCENT 35"},
        {"CHECKHDDSTATE", "ACKCHECKHDDSTATE 0"},
        {"SETTAGOFCAMERA 1 Gate\x03"
         "2",
         "OK SETTAGOFCAMERA"},
        {"GETTAGOFCAMERA 1",
         "ACKGETTAGOFCAMERA Gate\x03"
         "2"},
        {"SETTIME 2002 11 28 9 5 0", "OK SETTIME"},
        {"PTZUPSTART 1", "OK PTZUPSTART"},
        {"PTZPRESETGOTO 2 5", "OK PTZPRESETGOTO"},
        {"SETALARMOUT 3 1", "OK SETALARMOUT"},
        {"GETALARMOUTSTATE", "ACKGETALARMOUTSTATE 4 4"},
        {"PTZSTATUS", "ACKPTZSTATUS 15 2"},
        {"REMOTERESET", "OK REMOTERESET"},
        {"WHATEVER 1 2", "ERROR unknown command"},
    };
    // open_session has already sent these two lines with its default user, so the expected byte
    // log starts with them. A change to the fixture's login sequence has to be repeated here.
    std::string sent = "START\nUSERLOGIN demo demo\n";
    for (const Exchange& e : script) {
        // A missing reply becomes a visible mismatch through value_or, and EXPECT lets the rest of
        // the script run, so `sent` stays complete for the comparison below.
        EXPECT_EQ(c.command(e.line).value_or("(no reply)"), e.reply) << e.line;
        sent += std::string(e.line) + "\n";
    }
    // The script set the clock to 9:05:00 and it keeps running, so only the 24 characters up to
    // the hour are compared: 11 for "ACKGETTIME " and 13 for the date and hour. It also shows that
    // REMOTERESET left the clock alone.
    auto time = c.command("GETTIME");
    ASSERT_TRUE(time);
    EXPECT_EQ(time->substr(0, 24), "ACKGETTIME 2002-11-28 09") << *time;
    sent += "GETTIME\n";

    // The \x03 byte sent inside the tag reads as a space in the caption, while GETTAGOFCAMERA
    // returns it unchanged.
    EXPECT_EQ(sim->caption(1), "Gate 2");
    EXPECT_EQ(sim->device_time().year, 2002);
    EXPECT_EQ(sim->alarm_output_state(), 0);  // cleared by the reset
    EXPECT_EQ(sim->reset_count(), 1);
    auto ptz = sim->ptz_commands();
    // The two PTZ lines of the script are still recorded after the reset. The size must be
    // asserted before ptz[1] is read.
    ASSERT_EQ(ptz.size(), 2u);
    EXPECT_EQ(ptz[1].keyword, "PTZPRESETGOTO");
    EXPECT_EQ(ptz[1].param, 5);

    // What reached the wire, byte for byte; the log masks the password.
    EXPECT_EQ(sim->received_bytes(1), sent);
    auto lines = sim->received_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "USERLOGIN demo demo");
    EXPECT_EQ(lines[1].masked(), "USERLOGIN demo ***");
    EXPECT_EQ(lines[1].session, 1);

    // A second session at watching level sees the same device.
    Session viewer = open_session(*sim, "viewer", "v pw", 2);
    EXPECT_EQ(viewer.command.command("GETTAGOFCAMERA 1").value_or(""),
              "ACKGETTAGOFCAMERA Gate\x03"
              "2");
    // The same login level may read the tag but not move the camera, so the refusal depends on the
    // command and not on the session as a whole.
    EXPECT_EQ(viewer.command.command("PTZUPSTART 1").value_or(""),
              "ERROR not permitted at this login level");
    // A wrong password is answered with level 3 and the connection stays open, so the next command
    // still gets a reply, though only a refusal.
    Session refused = open_session(*sim, "viewer", "wrong", 3);
    EXPECT_EQ(refused.command.command("GETTIME").value_or(""), "ERROR login required");
    EXPECT_TRUE(sim->wait_for_sessions(
        [](const auto& all) { return all.size() == 3 && all[2].login_level == 3; }, 2s));
}

// `why` stays empty unless a frame could not be read; the tests print it when fewer frames arrive
// than they need.
struct Collected {
    std::vector<Frame> frames;
    std::string why;
};

// Stops at the first failure, because read_frame may then have left the stream in the middle of a
// frame and later bytes could not be lined up with a header. The frames read before it are still
// returned.
Collected collect_frames(Connection& c, std::size_t count) {
    Collected out;
    while (out.frames.size() < count) {
        auto f = read_frame(c, out.why);
        if (!f) {
            break;
        }
        out.frames.push_back(std::move(*f));
    }
    return out;
}

// The pattern the frame should show: its picture number is in the header,
// and the clock drawn in it was read when it was made, at most a second
// before the header's time.
double best_psnr_against_pattern(const std::vector<std::uint8_t>& rgb, int w, int h, const Frame& f,
                                 const std::string& caption) {
    // Starting at 0 makes a picture of the wrong size fail the callers' 35 dB limit, since psnr
    // also gives 0 when the sizes differ.
    double best = 0;
    for (int back = 0; back <= 1; ++back) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so 2002 and 11 become 102 and 10.
        t.tm_year = f.header.year - 1900;
        t.tm_mon = f.header.month - 1;
        t.tm_mday = f.header.day;
        t.tm_hour = f.header.hour;
        t.tm_min = f.header.minute;
        // This can become -1, for a header time of 12:00:00 and back = 1. timegm then normalises
        // it to 11:59:59, and gmtime_r writes the corrected fields back for strftime.
        t.tm_sec = f.header.second - back;
        // timegm reads the fields as UTC, so the test machine's time zone cannot shift the text.
        std::time_t at = ::timegm(&t);
        ::gmtime_r(&at, &t);
        // The text takes 19 characters and a terminator, as header_fault has already limited the
        // year to four digits.
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
        auto expected =
            tarn::sim::render_test_pattern(w, h, f.header.picture_number, caption, text);
        best = std::max(best, psnr(rgb, expected));
    }
    return best;
}

// Uses the system clock, not the steady one, because the result is compared with the send time in
// a frame header, which must share its epoch.
std::uint64_t now_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

TEST(SimulatorSession, JpegFramesPassEveryHeaderCheckDecodeAndMove) {
    auto sim = start_simulator("127.83.1.2");
    Session s = open_session(*sim);
    // The request goes out on the command connection, while the pictures it starts arrive on the
    // separate frame connection.
    ASSERT_EQ(s.command.command(live_line(1, true)).value_or(""), "OK SETCAMERA");
    Collected got = collect_frames(s.frames, 12);
    ASSERT_EQ(got.frames.size(), 12u) << got.why;

    // The device date is read after the frames were made, so only year and month are compared;
    // passing midnight in between matters only at the end of a month.
    auto today = sim->device_time();
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        const Header& h = got.frames[i].header;
        EXPECT_EQ(h.type, '1');
        EXPECT_EQ(h.number, 0);  // camera 1
        // Sequence numbers start at 0 with the first frame and have no gaps.
        EXPECT_EQ(h.sequence, i);
        EXPECT_EQ(h.year, today.year);
        EXPECT_EQ(h.month, today.month);
        // The subtraction is unsigned, so a send time in the future wraps to a huge value and
        // fails this check too.
        EXPECT_LT(now_us() - h.send_time_us, 5'000'000u);
    }
    std::vector<std::uint8_t> first, last;
    int w = 0, h = 0;
    ASSERT_TRUE(decode_jpeg(got.frames.front().data, w, h, first));
    ASSERT_TRUE(decode_jpeg(got.frames.back().data, w, h, last));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    std::string why;
    EXPECT_TRUE(bars_look_right(last, w, h, 12, why)) << why;
    const double jpeg_psnr = best_psnr_against_pattern(last, w, h, got.frames.back(), "CAMERA 01");
    std::printf("JPEG camera 1: PSNR %.1f dB against the pattern\n", jpeg_psnr);
    EXPECT_GE(jpeg_psnr, 35.0);
    // Picture numbers only have to grow between the first and last frame, unlike the sequence,
    // which must rise by exactly one.
    EXPECT_GT(got.frames.back().header.picture_number, got.frames.front().header.picture_number);
    // The bottom band (moving box, counter, clock) changes from frame to frame.
    std::size_t band = static_cast<std::size_t>(w) * static_cast<std::size_t>(h * 2 / 3) * 3;
    // For 352x288 the band starts at row 192, which is byte 352 * 192 * 3 = 202752 of the RGB
    // data.
    EXPECT_FALSE(std::equal(first.begin() + static_cast<std::ptrdiff_t>(band), first.end(),
                            last.begin() + static_cast<std::ptrdiff_t>(band)));

    // Stopping the camera stops the frames (after those already on the way).
    ASSERT_EQ(s.command.command(live_line(1, false)).value_or(""), "OK SETCAMERA");
    // The first 300 ms swallow the frames that were buffered or already sent; only after that does
    // a single further byte count as a failure.
    s.frames.read_until_closed(300);
    EXPECT_EQ(s.frames.read_bytes(1, 300).size(), 0u);
}

TEST(SimulatorSession, MpegFramesAreSelfContainedIntraRunsThatFfmpegDecodes) {
    if (!tarn::sim::PictureSource::can_encode_mpeg()) {
        GTEST_SKIP() << "built without the MPEG-1 encoder";
    }
    auto sim = start_simulator("127.83.1.3");
    Session s = open_session(*sim);
    ASSERT_EQ(s.command.command(live_line(2, true)).value_or(""), "OK SETCAMERA");
    Collected got = collect_frames(s.frames, 3);
    ASSERT_EQ(got.frames.size(), 3u) << got.why;
    for (const Frame& f : got.frames) {
        EXPECT_EQ(f.header.type, '0');
        EXPECT_EQ(f.header.number, 1);  // camera 2
        ASSERT_GE(f.data.size(), 4u);
        // The length of 4 is needed because the literal begins with zero bytes, and a string built
        // without it would end at the first one.
        EXPECT_EQ(f.data.substr(0, 4), std::string("\0\0\1\xB3", 4));  // a sequence header first
    }
    std::vector<std::uint8_t> rgb;
    std::string log, why;
    // Only the last frame is handed to the decoder, without the two before it, so it decodes only
    // if it depends on no earlier picture.
    ASSERT_TRUE(decode_mpeg_with_ffmpeg(got.frames.back().data, 352, 288, rgb, log)) << log;
    // The tolerance is 24 here, twice that of the JPEG test, while the 35 dB limit below is the
    // same.
    EXPECT_TRUE(bars_look_right(rgb, 352, 288, 24, why)) << why;
    const double mpeg_psnr =
        best_psnr_against_pattern(rgb, 352, 288, got.frames.back(), "CAMERA 02");
    std::printf("MPEG-1 camera 2: PSNR %.1f dB against the pattern (ffmpeg)\n", mpeg_psnr);
    EXPECT_GE(mpeg_psnr, 35.0);
}

TEST(SimulatorSession, TwoCamerasInterleaveOnOneConnectionEachInSequence) {
    SimulatorConfig config;
    config.cameras = {{1, tarn::sim::PictureKind::jpeg, 176, 144, 20},
                      {3, tarn::sim::PictureKind::jpeg, 176, 144, 10}};
    auto sim = start_simulator("127.83.1.4", config);
    Session s = open_session(*sim);
    ASSERT_TRUE(s.command.command(live_line(1, true)));
    ASSERT_TRUE(s.command.command(live_line(3, true)));
    Collected got = collect_frames(s.frames, 24);
    ASSERT_EQ(got.frames.size(), 24u) << got.why;
    // operator[] creates a missing counter as 0, so the first frame of each camera must carry
    // sequence 0 even when the other camera's frames came earlier.
    std::map<int, std::uint32_t> next;
    for (const Frame& f : got.frames) {
        int camera = f.header.number + 1;
        ASSERT_TRUE(camera == 1 || camera == 3) << camera;
        EXPECT_EQ(f.header.sequence, next[camera]++) << "camera " << camera;
    }
    // The counters now hold the number of frames per camera. At these rates 24 frames split into
    // roughly 16 and 8, but only the order is tested because the exact split depends on timing.
    EXPECT_GT(next[1], next[3]);  // 20 pictures a second against 10
    EXPECT_GT(next[3], 0u);
}

TEST(SimulatorSession, FrameTimestampsFollowTheDeviceClock) {
    auto sim = start_simulator("127.83.1.5");
    Session s = open_session(*sim);
    // The time is set before the camera starts, so the first frame already carries it. It is two
    // seconds before midnight, and the frame must be made within them for day 28 and hour 23 to
    // hold.
    ASSERT_EQ(s.command.command("SETTIME 2002 11 28 23 59 58").value_or(""), "OK SETTIME");
    ASSERT_TRUE(s.command.command(live_line(1, true)));
    std::string why;
    auto f = read_frame(s.frames, why);
    ASSERT_TRUE(f) << why;
    EXPECT_EQ(f->header.year, 2002);
    EXPECT_EQ(f->header.month, 11);
    EXPECT_EQ(f->header.day, 28);
    // 28 November 2002 was a Thursday, which is 4 when Sunday counts as 0.
    EXPECT_EQ(f->header.weekday, 4);
    EXPECT_EQ(f->header.hour, 23);
}

TEST(SimulatorSession, ScenarioChangesTheStatusOverTime) {
    SimulatorConfig config;
    config.scenario.steps = {
        {0ms, [](tarn::sim::DeviceStatus& d) { d.motion = 0; }},
        {200ms,
         [](tarn::sim::DeviceStatus& d) {
             d.motion = 4;
             d.hdd_percent = 100;
             d.hdd_state = 1;
         }},
    };
    auto sim = start_simulator("127.83.1.6", config);
    Session s = open_session(*sim);
    // The step is due after 200 ms; the 3 s limit leaves room for a slow machine, and the loop
    // ends as soon as the change shows.
    auto until = std::chrono::steady_clock::now() + 3s;
    std::string frame_status, hdd;
    while (std::chrono::steady_clock::now() < until) {
        frame_status = s.command.command("GETFRAMESTATUS").value_or("");
        // Asked after the frame status, so when the loop ends on motion 4 this answer is no older
        // than that one. In the other order it could date from before the step.
        hdd = s.command.command("CHECKHDDSTATE").value_or("");
        if (frame_status == "ACKGETFRAMESTATUS 0 4 0") {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(frame_status, "ACKGETFRAMESTATUS 0 4 0");
    EXPECT_EQ(hdd, "ACKCHECKHDDSTATE 1");
    // A direct update shows in the very next reply, and the scenario step that already ran does
    // not set motion back to 4.
    sim->update_status([](tarn::sim::DeviceStatus& d) { d.motion = 0; });
    EXPECT_EQ(s.command.command("GETFRAMESTATUS").value_or(""), "ACKGETFRAMESTATUS 0 0 0");
}

TEST(SimulatorSession, ClosesEachConnectionWhenTheClientShutsItsSendingSide) {
    // The controls shut down their side and then drain until the device closes.
    auto sim = start_simulator("127.83.1.7");
    Session s = open_session(*sim);
    ASSERT_TRUE(s.command.command(live_line(1, true)));
    s.frames.shutdown_send();
    // The camera is still live, so frames may be on their way; closed_by_peer discards them until
    // the end of the stream.
    EXPECT_TRUE(s.frames.closed_by_peer(3000));
    s.command.shutdown_send();
    EXPECT_TRUE(s.command.closed_by_peer(3000));
    // The session stays in the list after it has ended, marked by command_open being false. The
    // wait allows for the simulator recording this slightly after the client sees the close.
    EXPECT_TRUE(sim->wait_for_sessions(
        [](const auto& all) { return all.size() == 1 && !all[0].command_open; }, 2s));
}

TEST(SimulatorSession, WaitForLineIsBoundedAndSeesEarlierLines) {
    auto sim = start_simulator("127.83.1.8");
    Session s = open_session(*sim);
    ASSERT_TRUE(s.command.command("GETTIME"));
    // With no time to wait, this succeeds only from lines already recorded. The reply to GETTIME
    // has arrived, so its line must be among them.
    auto seen = sim->wait_for_line([](const auto& l) { return l.text == "GETTIME"; }, 0ms);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->session, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim->wait_for_line([](const auto& l) { return l.text == "NEVER"; }, 100ms));
    // The bound is far above the 100 ms asked for, so a loaded machine does not fail the test
    // while an endless wait would still be told apart from a slow one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The delay gives the wait below time to begin first, so that the line arrives while it is
    // waiting.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        s.command.send_line("END");
    });
    // This must stay an EXPECT: an ASSERT would return before join(), and destroying a joinable
    // std::thread ends the program.
    EXPECT_TRUE(sim->wait_for_line([](const auto& l) { return l.text == "END"; }, 3s));
    later.join();
}

TEST(SimulatorSession, ConnectionsBeyondTheSessionLimitAreClosed) {
    SimulatorConfig config;
    config.max_sessions = 2;
    auto sim = start_simulator("127.83.1.9", config);
    Connection a, b, c;
    ASSERT_TRUE(a.open(sim->address(), sim->command_port()));
    ASSERT_TRUE(b.open(sim->address(), sim->command_port()));
    // The replies prove that both sessions are being served, so the limit of 2 is reached before
    // the third client connects.
    ASSERT_TRUE(a.command("GETTIME"));
    ASSERT_TRUE(b.command("GETTIME"));
    // The connect itself is expected to succeed; the refusal shows only as the close that follows.
    ASSERT_TRUE(c.open(sim->address(), sim->command_port()));
    EXPECT_TRUE(c.closed_by_peer(2000));
    a.close();
    // Once a session has ended its place is free again.
    bool served = false;
    // The simulator needs a moment to notice that `a` has gone, so the attempt is repeated. Each
    // `d` is closed at the end of its round and does not hold a place against the next one.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        Connection d;
        served = d.open(sim->address(), sim->command_port()) && d.command("GETTIME", 200);
    }
    EXPECT_TRUE(served);
}

TEST(SimulatorSession, RefusesWhatItCannotServeAndListensOnPort1600ByDefault) {
    tarn::sim::SimulatorConfig outside;
    // This address is from a block reserved for documentation, so no local interface should carry
    // it and start() cannot listen there. The constructor accepts it; the error comes from
    // start().
    outside.address = "192.0.2.1";
    tarn::sim::Simulator refused(outside);
    EXPECT_THROW(refused.start(), std::system_error);

    // Each camera has one fault: number 17, when a frame header only allows indexes up to 15 and
    // so cameras up to 16; an MPEG-1 picture of 704x576; and a rate of 0.
    for (tarn::sim::CameraConfig bad :
         {tarn::sim::CameraConfig{17},
          tarn::sim::CameraConfig{2, tarn::sim::PictureKind::mpeg1, 704, 576},
          tarn::sim::CameraConfig{1, tarn::sim::PictureKind::jpeg, 352, 288, 0}}) {
        tarn::sim::SimulatorConfig wrong;
        wrong.address = "127.83.1.201";
        wrong.command_port = 0;
        wrong.cameras = {bad};
        tarn::sim::Simulator sim(wrong);
        EXPECT_THROW(sim.start(), std::invalid_argument) << bad.number;
    }

    // command_port is left untouched here, unlike in start_simulator, so the default applies. Port
    // 1600 must be free on this address.
    tarn::sim::SimulatorConfig config;
    config.address = "127.83.1.200";
    tarn::sim::Simulator sim(config);
    sim.start();
    EXPECT_EQ(sim.command_port(), 1600);
    Connection c;
    ASSERT_TRUE(c.open("127.83.1.200", 1600));
    EXPECT_EQ(c.command("START").value_or("").rfind("ACKSTART ", 0), 0u);
    // The client is still connected at the first stop, and the second call finds the simulator
    // already stopped; both have to return normally.
    sim.stop();
    sim.stop();
}

}  // namespace
}  // namespace simtest
