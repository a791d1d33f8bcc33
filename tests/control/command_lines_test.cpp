/*
 * Pins the exact text of the command lines sent to the device, so a change in keyword, spacing or
 * argument order fails here. The PTZ tests go from the action id to its keyword and the optional
 * third argument. The others cover alarm, time, caption and login lines, then the check that keeps
 * line breaks out of user text. They call plain functions and share no state.
 */
#include "control/command_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::control {
namespace {

struct PtzCase {
    std::int16_t action, camera, param;
    const char* line;
};

TEST(PtzControlLine, EveryKeywordWithAndWithoutParam) {
    // The position in this table is the action id, so the order matters: index 18 is
    // PTZPRESETGOTO.
    const std::vector<std::string> keywords = {
        "PTZUPSTART",       "PTZUPSTOP",          "PTZDOWNSTART",      "PTZDOWNSTOP",
        "PTZLEFTSTART",     "PTZLEFTSTOP",        "PTZRIGHTSTART",     "PTZRIGHTSTOP",
        "PTZZOOMINSTART",   "PTZZOOMINSTOP",      "PTZZOOMOUTSTART",   "PTZZOOMOUTSTOP",
        "PTZAPANRUN",       "PTZAPANSTOP",        "PTZAPANSETSTART",   "PTZAPANSETEND",
        "PTZAPANSETSPEED",  "PTZPRESETSET",       "PTZPRESETGOTO",     "PTZPRESETSEQSTART",
        "PTZPRESETSEQSTOP", "PTZIRISINCSTART",    "PTZIRISINCSTOP",    "PTZIRISDECSTART",
        "PTZIRISDECSTOP",   "PTZAFOCUSNEARSTART", "PTZAFOCUSNEARSTOP", "PTZAFOCUSFARSTART",
        "PTZAFOCUSFARSTOP", "PTZAFOCUSSET",
    };
    // An ASSERT, because the loop below would index past the end of a shorter table.
    ASSERT_EQ(keywords.size(), static_cast<std::size_t>(kPtzActionCount));
    for (int id = 0; id < kPtzActionCount; ++id) {
        const auto action = static_cast<std::int16_t>(id);
        EXPECT_EQ(PtzControlLine(action, 1, -1), keywords[static_cast<std::size_t>(id)] + " 1");
        EXPECT_EQ(PtzControlLine(action, 4, 7), keywords[static_cast<std::size_t>(id)] + " 4 7");
    }
}

TEST(PtzControlLine, ArgumentsAsSignedDecimal) {
    // Only a param of -1 is left out; 0 and -2 are written like other numbers.
    const PtzCase cases[] = {
        {0, 1, -1, "PTZUPSTART 1"},
        {18, 2, 5, "PTZPRESETGOTO 2 5"},
        {16, -3, 0, "PTZAPANSETSPEED -3 0"},
        {17, 32767, -2, "PTZPRESETSET 32767 -2"},
        {29, -32768, 32767, "PTZAFOCUSSET -32768 32767"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PtzControlLine(c.action, c.camera, c.param), std::string(c.line));
    }
}

TEST(PtzControlLine, UnknownActionGivesNoLine) {
    // Valid ids run from 0 to 29, so -1 and 30 lie just outside.
    EXPECT_FALSE(PtzControlLine(-1, 1, -1));
    EXPECT_FALSE(PtzControlLine(30, 1, -1));
    EXPECT_FALSE(PtzControlLine(32767, 1, 2));
}

TEST(CommandLines, AlarmTimeCaptionLogin) {
    EXPECT_EQ(SetAlarmOutLine(3, 1), "SETALARMOUT 3 1");
    // A state of 2 is written as 0, not passed through.
    EXPECT_EQ(SetAlarmOutLine(3, 2), "SETALARMOUT 3 0");
    EXPECT_EQ(SetAlarmOutLine(-1, 0), "SETALARMOUT -1 0");
    EXPECT_EQ(SetTimeLine(2002, 11, 28, 9, 5, 0), "SETTIME 2002 11 28 9 5 0");
    // Fields are neither range-checked nor zero-padded.
    EXPECT_EQ(SetTimeLine(-1, 13, 0, 25, 61, -7), "SETTIME -1 13 0 25 61 -7");
    EXPECT_EQ(GetCaptionLine(-2), "GETTAGOFCAMERA -2");
    EXPECT_EQ(LoginLine("admin", "secret"), "USERLOGIN admin secret");
    // Both separators stay when the texts are empty, hence two trailing spaces.
    EXPECT_EQ(LoginLine("", ""), "USERLOGIN  ");
}

TEST(CommandLines, CaptionSpacesBecomeByteThreeAndLengthIsCapped) {
    // The literal is split because \x03 directly followed by 2 would be read as one longer hex
    // escape.
    EXPECT_EQ(SetCaptionLine(1, "Gate 2"), std::string("SETTAGOFCAMERA 1 Gate\x03"
                                                       "2"));
    EXPECT_EQ(SetCaptionLine(2, " a  b "), std::string("SETTAGOFCAMERA 2 \x03"
                                                       "a\x03\x03"
                                                       "b\x03"));
    // Longer captions are cut to the device's 11 characters, so no raw space
    // beyond them can split the argument.
    EXPECT_EQ(SetCaptionLine(3, "North yard gate"),
              std::string("SETTAGOFCAMERA 3 North\x03yard\x03"));
    EXPECT_EQ(SetCaptionLine(4, ""), "SETTAGOFCAMERA 4 ");
}

TEST(CommandLines, TextWithLineBreaksIsUnsafe) {
    EXPECT_TRUE(IsSafeCommandText("plain text with spaces"));
    EXPECT_TRUE(IsSafeCommandText(""));
    // A line break ends a command, so the rest would reach the device as a second one.
    EXPECT_FALSE(IsSafeCommandText("pw\nREMOTERESET"));
    EXPECT_FALSE(IsSafeCommandText("pw\rREMOTERESET"));
    EXPECT_FALSE(IsSafeCommandText("\n"));
}

}  // namespace
}  // namespace tarn::control
