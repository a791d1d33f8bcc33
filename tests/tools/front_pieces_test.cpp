// Pieces every device subcommand shares: action names, the no-echo password
// prompt, surface conversion for the window, progress text.
#include "clock_text.h"
#include "credentials.h"
#include "presenter.h"
#include "progress.h"
#include "ptz_actions.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

using namespace tarn::front;

// The rows pin down what a name may look like: the PTZ prefix, the letter case and a - or _
// between words make no difference. A bare "up" is refused because it does not say start or stop,
// and numbers run from 0 to 29.
TEST(PtzActions, NamesAndNumbers) {
    struct Case {
        const char* text;
        std::optional<int> action;
    } cases[] = {
        {"0", 0},
        {"29", 29},
        {"30", std::nullopt},
        {"-1", std::nullopt},
        {"PTZUPSTART", 0},
        {"ptzupstart", 0},
        {"upstart", 0},
        {"up-stop", 1},
        {"preset_goto", 18},
        {"PRESETGOTO", 18},
        {"afocusset", 29},
        {"zoominstart", 8},
        {"up", std::nullopt},
        {"", std::nullopt},
        {"7x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ptz_action(c.text), c.action) << c.text;
    }
    EXPECT_EQ(ptz_keyword(17), "PTZPRESETSET");
    EXPECT_EQ(ptz_keyword(30), "");
    // Each number's keyword must parse back to the same number, which also catches two actions
    // sharing one keyword.
    for (int i = 0; i < kPtzActionCount; ++i) {
        EXPECT_EQ(parse_ptz_action(ptz_keyword(i)), i);
    }
}

// The password typed at the prompt must never come back on the terminal.
TEST(Credentials, PromptDoesNotEchoThePassword) {
    // The slave end is the terminal that the prompt reads from and writes to. The master end plays
    // the person: it types the password and sees whatever the terminal shows.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string got;
    std::thread reader([&] { got = read_secret_line(slave, slave, "Password: "); });
    // Give the reader time to switch echo off before typing, as a person would.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The newline ends the input line and is not part of the returned password.
    const std::string typed = "s3cret-Word\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    reader.join();
    EXPECT_EQ(got, "s3cret-Word");
    std::string screen;
    char buf[256];
    // Collects the screen until nothing arrives for 200 ms. Both ends are still open here, so no
    // end of file would come to stop the loop.
    for (;;) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(master, &fds);
        // Set again on each pass, because select may change the timeout as well as the descriptor
        // set.
        timeval tv{0, 200000};
        if (select(master + 1, &fds, nullptr, nullptr, &tv) <= 0)
            break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        screen.append(buf, static_cast<std::size_t>(n));
    }
    // Finding the prompt shows that the screen was really captured; without it, the check that the
    // password is absent could pass on empty text.
    EXPECT_NE(screen.find("Password: "), std::string::npos);
    EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
    close(master);
    close(slave);
}

TEST(Presenter, ConvertsEverySurfaceDepth) {
    // One pure red pixel and one mid grey in each depth.
    const std::uint8_t d16[] = {0x00, 0xF8, 0xEF, 0x7B};  // 5-6-5 little-endian words
    const std::uint8_t d24[] = {0x00, 0x00, 0xFF, 0x80, 0x80, 0x80};
    const std::uint8_t d32[] = {0x00, 0x00, 0xFF, 0x00, 0x80, 0x80, 0x80, 0x00};
    // The pitch is the length of a row in bytes, two pixels each time: 4, 6 and 8.
    for (const auto& [bits, data, pitch] :
         {std::tuple{16, d16, 4}, std::tuple{24, d24, 6}, std::tuple{32, d32, 8}}) {
        SurfaceView s{data, 2, 1, pitch, bits};
        auto px = surface_to_xrgb(s);
        ASSERT_EQ(px.size(), 2u);
        EXPECT_EQ(px[0], 0xFF0000u) << bits;
        // The 16-bit grey is 0x7BEF, with blue 15 of 31 and green 31 of 63. Widened to 8 bits
        // these give about 120 to 125 and not exactly 128, hence the tolerance of 8.
        EXPECT_NEAR(static_cast<int>(px[1] & 0xFF), 0x80, 8) << bits;
        EXPECT_NEAR(static_cast<int>((px[1] >> 8) & 0xFF), 0x80, 8) << bits;
    }
}

TEST(Presenter, HeadlessKeepsThePictureAndTheStatusLines) {
    PresenterOptions o;
    o.headless = true;
    o.width = 4;
    o.height = 2;
    o.status_lines = 1;
    auto p = open_presenter(o);
    ASSERT_FALSE(p->windowed());
    // Four bytes a pixel with blue first, so setting byte 0 of each of the 8 pixels makes the
    // picture pure blue.
    std::uint8_t blue[4 * 2 * 4] = {};
    for (int i = 0; i < 8; ++i)
        blue[i * 4] = 0xFF;
    p->show(SurfaceView{blue, 4, 2, 16, 32}, {"A"});
    EXPECT_EQ(p->composed_width(), 4);
    // The status line is added as a strip to the picture's height and does not cover the picture.
    EXPECT_EQ(p->composed_height(), 2 + kStatusLineHeight);
    EXPECT_EQ(p->composed()[0], 0x0000FFu);
    // 'A' has its top stroke in columns 1-3 of the glyph, drawn from x = 3.
    bool lit = false;
    // The picture is 4 pixels wide and the text starts at x = 3, so there is room for just one
    // column of the glyph. One pixel in the text colour anywhere is therefore enough.
    for (std::uint32_t v : p->composed())
        lit = lit || v == 0x00E0E0E0;
    EXPECT_TRUE(lit);
}

TEST(Progress, DescribesFramesBytesAndTimeLeft) {
    EXPECT_EQ(Progress::describe(1, 512, 2.4), "1 frame, 512 B, 2 s left");
    // Units step by 1024: 49357 / 1024 is 48.2. Seconds are rounded, 0.6 to 1 and 2.4 to 2, and a
    // negative time shows as 0.
    EXPECT_EQ(Progress::describe(12, 49357, 0.6), "12 frames, 48.2 kB, 1 s left");
    EXPECT_EQ(Progress::describe(3, 5 << 20, -1), "3 frames, 5.0 MB, 0 s left");
}

// Seconds may be left out, but a date is required and trailing text is refused. The two February
// rows differ by leap year: 2028 has a 29th and 2026 does not.
TEST(ClockText, AcceptsTheDocumentedFormsOnly) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2026-12-22 17:30:00", true},
        {"2026-12-22T17:30:05", true},
        {"2026-12-22 17:30", true},
        {"2028-02-29 00:00:00", true},
        {"2026-02-29 00:00:00", false},
        {"2026-13-01 00:00:00", false},
        {"2026-12-22 24:00:00", false},
        {"2026-12-22 17:30:00x", false},
        {"17:30", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_clock(c.text).has_value(), c.ok) << c.text;
    }
    auto v = parse_clock("2026-01-02 03:04:05");
    ASSERT_TRUE(v);
    EXPECT_EQ(format_clock(*v), "2026-01-02 03:04:05");
    EXPECT_TRUE(parse_clock("now"));
}
