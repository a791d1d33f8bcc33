/*
 * Pins how reply lines from the device are read: first which kind a line is, then the numbers or
 * text it carries. Broken or short replies are the main concern, since they must give defined
 * values rather than errors. ReadNumber sets the rules for a single number, and the tests after it
 * cover the ways a whole line is taken apart. The cases are tables of plain inputs with no shared
 * state.
 */
#include "control/reply_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::control {
namespace {

TEST(ClassifyReply, FirstKeywordInTableOrderWins) {
    struct Case {
        const char* line;
        std::optional<ReplyKind> kind;
    };
    // A keyword counts anywhere in the line, and the table order decides, not the position.
    // "ACKGETTIME ACKSTART 5" is therefore kAckStart, although ACKGETTIME comes first. Case
    // matters, and a line without a known keyword gives no kind.
    const Case cases[] = {
        {"ACKSTART 1601", ReplyKind::kAckStart},
        {"ACKUSERLOGIN 0", ReplyKind::kAckUserLogin},
        {"ACKPTZSTATUS 16 3", ReplyKind::kAckPtzStatus},
        {"ACKGETALARMOUTSTATE 4 5", ReplyKind::kAckGetAlarmOutState},
        {"ACKGETFRAMESTATUS 1 2 3", ReplyKind::kAckGetFrameStatus},
        {"ACKGETHDDPERCENT 40", ReplyKind::kAckGetHddPercent},
        {"ACKCHECKHDDSTATE 1", ReplyKind::kAckCheckHddState},
        {"ACKGETTAGOFCAMERA Gate", ReplyKind::kAckGetTagOfCamera},
        {"ACKGETTIME 2002/11/28 09:05:00", ReplyKind::kAckGetTime},
        {"ACKGETTIME ACKSTART 5", ReplyKind::kAckStart},
        {"xxACKCHECKHDDSTATE ACKGETHDDPERCENT", ReplyKind::kAckGetHddPercent},
        {"ACKEND", std::nullopt},
        {"", std::nullopt},
        {"ackstart 1601", std::nullopt},
        {"ERROR unknown command", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyReply(c.line), c.kind) << c.line;
    }
}

TEST(ReadNumber, AtoiRules) {
    struct Case {
        const char* text;
        std::int32_t value;
        std::size_t end;
    };
    // end is the index after the last digit: "  -7x" gives -7 and 4. Without digits it is 0, even
    // after skipped blanks or a sign. Values too large stop at the 32-bit limits, but all digits
    // are still consumed, hence end 20. The minimum is written as -2147483647 - 1 because C++ has
    // no negative literals.
    const Case cases[] = {
        {"42", 42, 2},
        {"  -7x", -7, 4},
        {"+5 6", 5, 2},
        {"\t 3", 3, 3},
        {"", 0, 0},
        {"x1", 0, 0},
        {"-", 0, 0},
        {"  ", 0, 0},
        {"007", 7, 3},
        {"2147483647", 2147483647, 10},
        {"99999999999999999999", 2147483647, 20},
        {"-2147483648", -2147483647 - 1, 11},
        {"-99999999999", -2147483647 - 1, 12},
    };
    for (const auto& c : cases) {
        const auto parsed = ReadNumber(c.text, 0);
        EXPECT_EQ(parsed.value, c.value) << c.text;
        EXPECT_EQ(parsed.end, c.end) << c.text;
    }
}

TEST(ReadNumberAfterKeyword, CountsFromTheStartOfTheLine) {
    EXPECT_EQ(ReadNumberAfterKeyword("ACKSTART 1601", ReplyKind::kAckStart), 1601);
    EXPECT_EQ(ReadNumberAfterKeyword("ACKSTART1601", ReplyKind::kAckStart), 1601);
    EXPECT_EQ(ReadNumberAfterKeyword("ACKSTART", ReplyKind::kAckStart), 0);
    EXPECT_EQ(ReadNumberAfterKeyword("ACKUSERLOGIN -1", ReplyKind::kAckUserLogin), -1);
    // A missing number cannot be told from a real 0.
    EXPECT_EQ(ReadNumberAfterKeyword("ACKUSERLOGIN", ReplyKind::kAckUserLogin), 0);
    EXPECT_EQ(ReadNumberAfterKeyword("ACKGETHDDPERCENT 73", ReplyKind::kAckGetHddPercent), 73);
    EXPECT_EQ(ReadNumberAfterKeyword("ACKCHECKHDDSTATE 1 junk", ReplyKind::kAckCheckHddState), 1);
    // The keyword found further in: reading still starts at its length.
    EXPECT_EQ(ReadNumberAfterKeyword("12ACKSTART", ReplyKind::kAckStart), 0);
}

TEST(ReadNumbersAfterFirstSpace, MissingNumbersReadAsZero) {
    struct Case {
        const char* line;
        std::int32_t a, b, c;
    };
    // The first unreadable number ends the reading: "x 3" gives 0, 0, 0 and not 0, 3. A comma does
    // not separate numbers, so "1,2,3" gives 1, 0, 0.
    const Case cases[] = {
        {"ACKGETFRAMESTATUS 0 4 0", 0, 4, 0},
        {"ACKGETFRAMESTATUS 1 2 3 extra 9", 1, 2, 3},
        {"ACKPTZSTATUS 16 3", 16, 3, 0},
        {"ACKPTZSTATUS 16", 16, 0, 0},
        {"ACKPTZSTATUS", 0, 0, 0},
        {"ACKPTZSTATUS ", 0, 0, 0},
        {"ACKPTZSTATUS x 3", 0, 0, 0},
        {"ACKGETALARMOUTSTATE -4 -5", -4, -5, 0},
        {"ACKGETFRAMESTATUS 1,2,3", 1, 0, 0},
    };
    for (const auto& c : cases) {
        const auto n = ReadNumbersAfterFirstSpace(c.line);
        EXPECT_EQ(n.first, c.a) << c.line;
        EXPECT_EQ(n.second, c.b) << c.line;
        EXPECT_EQ(n.third, c.c) << c.line;
    }
}

TEST(CaptionFromReply, ByteThreeBecomesSpaceAndCaptionHoldsEleven) {
    EXPECT_EQ(CaptionFromReply("ACKGETTAGOFCAMERA Gate\x03"
                               "2"),
              "Gate 2");
    // The cut at 11 characters falls after the second blank: 5 + 1 + 4 + 1, so the caption keeps a
    // trailing space.
    EXPECT_EQ(CaptionFromReply("ACKGETTAGOFCAMERA North\x03yard\x03gate"), "North yard ");
    EXPECT_EQ(CaptionFromReply("ACKGETTAGOFCAMERA"), "");
    EXPECT_EQ(CaptionFromReply("ACKGETTAGOFCAMERA "), "");
    // Only the first space splits; the one between date and time stays in the text.
    EXPECT_EQ(TextAfterFirstSpace("ACKGETTIME 2002-11-28 09:05:00"), "2002-11-28 09:05:00");
    EXPECT_EQ(TextAfterFirstSpace("ACKGETTIME"), "");
}

}  // namespace
}  // namespace tarn::control
