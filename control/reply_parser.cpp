/*
 * Turns one reply line into a kind and its values. ClassifyReply() picks the kind by searching for
 * keywords, and the caller then chooses the reader that fits that kind. The numeric readers all go
 * through ReadNumber(), which reports where it stopped so that reads can be chained. Malformed
 * input raises no error: it comes out as 0 or as empty text.
 */
#include "control/reply_parser.h"

#include <array>
#include <limits>

namespace tarn::control {
namespace {

struct ReplyEntry {
    ReplyKind kind;
    std::string_view keyword;
};

// Tested in this order; the first keyword found classifies the line, so a
// line holding both "ACKGETTIME" and "ACKSTART" is ACKSTART.
constexpr std::array<ReplyEntry, 9> kReplies{{
    {ReplyKind::kAckStart, "ACKSTART"},
    {ReplyKind::kAckUserLogin, "ACKUSERLOGIN"},
    {ReplyKind::kAckPtzStatus, "ACKPTZSTATUS"},
    {ReplyKind::kAckGetAlarmOutState, "ACKGETALARMOUTSTATE"},
    {ReplyKind::kAckGetFrameStatus, "ACKGETFRAMESTATUS"},
    {ReplyKind::kAckGetHddPercent, "ACKGETHDDPERCENT"},
    {ReplyKind::kAckCheckHddState, "ACKCHECKHDDSTATE"},
    {ReplyKind::kAckGetTagOfCamera, "ACKGETTAGOFCAMERA"},
    {ReplyKind::kAckGetTime, "ACKGETTIME"},
}};

// Compares characters directly because std::isspace depends on the locale and is undefined for
// negative char values.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view ReplyKeyword(ReplyKind kind) {
    for (const auto& entry : kReplies) {
        if (entry.kind == kind) {
            return entry.keyword;
        }
    }
    return {};
}

std::optional<ReplyKind> ClassifyReply(std::string_view line) {
    for (const auto& entry : kReplies) {
        if (line.find(entry.keyword) != std::string_view::npos) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

ParsedNumber ReadNumber(std::string_view text, std::size_t from) {
    ParsedNumber result{0, from};
    std::size_t pos = from;
    while (pos < text.size() && IsSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Without a digit the end stays at the starting position, even if spaces or a sign were
    // passed, so a chained read starts over from the same place.
    if (pos >= text.size() || !IsDigit(text[pos])) {
        return result;
    }
    // Accumulate as a magnitude and saturate, as strtol does, so a device
    // sending an absurd number gives a bounded value rather than overflow.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // The negative range reaches one further: 2147483648 is allowed after a minus sign, 2147483647
    // otherwise.
    const std::int64_t limit = negative ? kMax + 1 : kMax;
    std::int64_t magnitude = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        // Growth stops once the limit is passed, which keeps the 64-bit value from overflowing,
        // while the loop still consumes the remaining digits. For "-99999999999" the magnitude
        // stops at 9999999999, the last digit is skipped, and the clamp below gives -2147483648.
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (text[pos] - '0');
        }
        ++pos;
    }
    if (magnitude > limit) {
        magnitude = limit;
    }
    result.value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    result.end = pos;
    return result;
}

std::int32_t ReadNumberAfterKeyword(std::string_view line, ReplyKind kind) {
    // The offset is the keyword's length, not its position, so the line must begin with the
    // keyword. In "ACKGETHDDPERCENT 45" reading starts at index 16, skips the space and gives 45.
    const std::size_t from = ReplyKeyword(kind).size();
    if (from > line.size()) {
        return 0;
    }
    return ReadNumber(line, from).value;
}

ThreeNumbers ReadNumbersAfterFirstSpace(std::string_view line) {
    ThreeNumbers numbers;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return numbers;
    }
    const ParsedNumber first = ReadNumber(line, space);
    // Only white space may separate the numbers. "ACKPTZSTATUS 3,8" gives 3, 0, 0, because the
    // second and third reads both stop at the comma.
    const ParsedNumber second = ReadNumber(line, first.end);
    const ParsedNumber third = ReadNumber(line, second.end);
    numbers.first = first.value;
    numbers.second = second.value;
    numbers.third = third.value;
    return numbers;
}

std::string_view TextAfterFirstSpace(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return {};
    }
    // The result is a view into line and is valid only as long as the caller's text is.
    return line.substr(space + 1);
}

std::string CaptionFromReply(std::string_view line) {
    // A shorter text is taken whole; the copy lets the loop below change bytes without touching
    // the line.
    std::string caption(TextAfterFirstSpace(line).substr(0, kCaptionLength));
    for (char& c : caption) {
        if (c == kCaptionSpace) {
            c = ' ';
        }
    }
    return caption;
}

}  // namespace tarn::control
