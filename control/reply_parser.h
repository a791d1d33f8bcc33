// Parsing of the device's reply lines: which reply a line is, and the values
// it carries. Pure functions over text, so tests and fuzzers need no socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::control {

// The replies the device control acts on, in the order they are tested: a
// line is the first of these whose keyword occurs anywhere in it.
enum class ReplyKind {
    kAckStart,
    kAckUserLogin,
    kAckPtzStatus,
    kAckGetAlarmOutState,
    kAckGetFrameStatus,
    kAckGetHddPercent,
    kAckCheckHddState,
    kAckGetTagOfCamera,
    kAckGetTime,
};

// The keyword of a reply ("ACKSTART", ...).
std::string_view ReplyKeyword(ReplyKind kind);

// The first reply kind whose keyword occurs in line; nothing when none does.
std::optional<ReplyKind> ClassifyReply(std::string_view line);

// A decimal number read the way the device's replies are read: leading white
// space skipped, an optional sign, the digits up to the first other
// character; no digits give 0. Values beyond 32 bits saturate.
struct ParsedNumber {
    std::int32_t value = 0;
    // Where the digits ended; the starting position when there were none.
    std::size_t end = 0;
};
ParsedNumber ReadNumber(std::string_view text, std::size_t from);

// The single number of ACKSTART, ACKUSERLOGIN, ACKGETHDDPERCENT and
// ACKCHECKHDDSTATE: it begins right after the keyword's length, counted from
// the start of the line.
std::int32_t ReadNumberAfterKeyword(std::string_view line, ReplyKind kind);

// The leading numbers of ACKPTZSTATUS, ACKGETALARMOUTSTATE and
// ACKGETFRAMESTATUS: the first is read from the first space of the line on,
// each further one from where the digits of the one before ended. A missing
// number, or a line without a space, reads as 0.
struct ThreeNumbers {
    std::int32_t first = 0, second = 0, third = 0;
};
ThreeNumbers ReadNumbersAfterFirstSpace(std::string_view line);

// Everything after the first space of the line; empty when there is none.
std::string_view TextAfterFirstSpace(std::string_view line);

// The longest caption the device keeps.
inline constexpr std::size_t kCaptionLength = 11;

// The byte that stands for a space inside a caption on the wire.
inline constexpr char kCaptionSpace = '\x03';

// The caption of an ACKGETTAGOFCAMERA reply: the text after the first space,
// cut to the device's 11 characters, byte 3 turned back into a space.
std::string CaptionFromReply(std::string_view line);

}  // namespace tarn::control
