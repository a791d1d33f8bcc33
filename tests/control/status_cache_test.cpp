/*
 * Checks how one reply line from the device changes a StatusCache, and what closing the connection
 * clears. Both tests start from a cache filled with marker values, build the expected cache
 * separately and compare the two field by field. In the table test the reply goes through
 * ApplyReply, while a small function per row makes the same change by hand. The returned kind is
 * checked too, with nullopt for lines that are not recognised.
 */
#include "control/status_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarn::control {
namespace {

// A cache where every entry holds a distinct value, so a reply that touches
// an entry outside its own row shows.
StatusCache Prefilled() {
    // None of the numbers 101 to 109 occurs as an expected result in the table, so an entry that
    // should have been written but was not also shows.
    StatusCache c;
    c.m_nPTZCapacity = 101;
    c.m_nPTZCamera = 102;
    c.m_nDO = 103;
    c.m_nDOState = 104;
    c.m_nDIState = 105;
    c.m_nMotionState = 106;
    c.m_nVLossState = 107;
    c.m_nHDDPercent = 108;
    c.m_nHddState = 109;
    c.m_strCaption = "old caption";
    c.m_strTime = "old time";
    return c;
}

// Covers the eleven fields that Prefilled sets. A field added to StatusCache has to be added in
// both places, or a wrong change to it passes unnoticed.
bool operator==(const StatusCache& a, const StatusCache& b) {
    return a.m_nPTZCapacity == b.m_nPTZCapacity && a.m_nPTZCamera == b.m_nPTZCamera &&
           a.m_nDO == b.m_nDO && a.m_nDOState == b.m_nDOState && a.m_nDIState == b.m_nDIState &&
           a.m_nMotionState == b.m_nMotionState && a.m_nVLossState == b.m_nVLossState &&
           a.m_nHDDPercent == b.m_nHDDPercent && a.m_nHddState == b.m_nHddState &&
           a.m_strCaption == b.m_strCaption && a.m_strTime == b.m_strTime;
}

struct ReplyCase {
    std::string line;
    std::optional<ReplyKind> kind;
    // An empty function means the reply must leave the whole cache as it was.
    std::function<void(StatusCache&)> expect;  // applied to Prefilled()
};

TEST(ApplyReply, EachReplyUpdatesOnlyItsOwnEntries) {
    const ReplyCase cases[] = {
        {"ACKSTART 1601", ReplyKind::kAckStart, [](StatusCache&) {}},
        {"ACKUSERLOGIN 2", ReplyKind::kAckUserLogin, [](StatusCache&) {}},
        {"ACKPTZSTATUS 16 3", ReplyKind::kAckPtzStatus,
         [](StatusCache& c) {
             c.m_nPTZCapacity = 16;
             c.m_nPTZCamera = 3;
         }},
        {"ACKGETALARMOUTSTATE 4 9", ReplyKind::kAckGetAlarmOutState,
         [](StatusCache& c) {
             c.m_nDO = 4;
             c.m_nDOState = 9;
         }},
        {"ACKGETFRAMESTATUS 0 4 0", ReplyKind::kAckGetFrameStatus,
         [](StatusCache& c) {
             c.m_nDIState = 0;
             c.m_nMotionState = 4;
             c.m_nVLossState = 0;
         }},
        {"ACKGETFRAMESTATUS 7", ReplyKind::kAckGetFrameStatus,
         [](StatusCache& c) {
             // Numbers missing from the reply count as 0: motion goes from 106 to 0 and does not
             // keep its old value.
             c.m_nDIState = 7;
             c.m_nMotionState = 0;
             c.m_nVLossState = 0;
         }},
        {"ACKGETHDDPERCENT 73", ReplyKind::kAckGetHddPercent,
         [](StatusCache& c) { c.m_nHDDPercent = 73; }},
        {"ACKCHECKHDDSTATE 1", ReplyKind::kAckCheckHddState,
         [](StatusCache& c) { c.m_nHddState = 1; }},
        // The disk state is 16 bits wide: 65537 wraps to 1.
        {"ACKCHECKHDDSTATE 65537", ReplyKind::kAckCheckHddState,
         [](StatusCache& c) { c.m_nHddState = 1; }},
        {"ACKGETTAGOFCAMERA Gate\x03"
         "2",
         ReplyKind::kAckGetTagOfCamera, [](StatusCache& c) { c.m_strCaption = "Gate 2"; }},
        {"ACKGETTIME 2002/11/28 09:05:00", ReplyKind::kAckGetTime,
         [](StatusCache& c) { c.m_strTime = "2002/11/28 09:05:00"; }},
        {"ACKGETTIME ACKPTZSTATUS 1 2", ReplyKind::kAckPtzStatus,
         [](StatusCache& c) {
             // The later keyword decides the kind here, so m_strTime stays "old time" although the
             // line opens with ACKGETTIME.
             c.m_nPTZCapacity = 0;  // read from the first space: "ACKPTZSTATUS" is no number
             c.m_nPTZCamera = 0;
         }},
        {"", std::nullopt, [](StatusCache&) {}},
        {"ACKEND", std::nullopt, [](StatusCache&) {}},
        {"\x01\xff garbage 1 2 3", std::nullopt, [](StatusCache&) {}},
    };
    for (const auto& c : cases) {
        StatusCache actual = Prefilled();
        StatusCache expected = Prefilled();
        c.expect(expected);
        // This call also modifies actual, so it has to come before the comparison below.
        EXPECT_EQ(ApplyReply(actual, c.line), c.kind) << c.line;
        EXPECT_TRUE(actual == expected) << c.line;
    }
}

TEST(StatusCache, CloseResetsInputsAlarmsPtzAndKeepsDiskCaptionTime) {
    StatusCache c = Prefilled();
    c.ResetOnClose();
    // A default-constructed cache supplies the reset values; the four entries set next are those
    // that must survive the close.
    StatusCache expected;
    expected.m_nHDDPercent = 108;
    expected.m_nHddState = 109;
    expected.m_strCaption = "old caption";
    expected.m_strTime = "old time";
    EXPECT_TRUE(c == expected);
}

}  // namespace
}  // namespace tarn::control
