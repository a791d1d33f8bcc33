// The frame reader: header checks and resynchronisation, reassembly over
// split receives, the end of the stream, and the queue of at most two.
#include "frame_bytes.h"
#include "memory_source.h"
#include "video/data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace video {
namespace {

using testing::Append;
using testing::FrameBytes;
using testing::MemorySource;

// Runs receiver steps until the source is used up; returns the queued frames.
std::vector<FrameRecordPtr> Drain(CData& store, MemorySource& src, std::size_t take_each = 0) {
    std::vector<FrameRecordPtr> out;
    // The bound ends the loop even if ReceiveStep never reports the end, so a broken reader fails
    // a check instead of hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
        const bool more = store.ReceiveStep(src);
        // Emptying the queue after each step keeps the limit of two from dropping frames. With
        // take_each at zero nothing is taken until the source ends, so at most two frames come
        // back.
        if (take_each) {
            while (auto f = store.TakeHead())
                out.push_back(std::move(f));
        }
        // Tested only after the queue was emptied, so a frame completed by the last step is still
        // collected.
        if (!more)
            break;
    }
    while (auto f = store.TakeHead())
        out.push_back(std::move(f));
    return out;
}

TEST(FrameReader, JpegAndMpegFramesAreQueuedWithTheirLengths) {
    struct Case {
        char type;
        std::uint32_t length;
        std::uint32_t expected_length;
    };
    // A '0' frame comes out 8 bytes longer than its header says, so 1000 becomes 1008 and an empty
    // one becomes 8. A '1' frame keeps its length, and 60000 is the largest length accepted.
    for (const Case c : {Case{'1', 1000, 1000}, Case{'0', 1000, 1008}, Case{'1', 0, 0},
                         Case{'0', 0, 8}, Case{'1', 60000, 60000}}) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length));
        auto bytes = FrameBytes(c.type, c.length, 7);
        MemorySource src(bytes);
        CData store;
        auto frames = Drain(store, src);
        ASSERT_EQ(frames.size(), 1u);
        const FrameRecord& f = *frames[0];
        EXPECT_EQ(f.length(), c.expected_length);
        EXPECT_EQ(f.frameType(), c.type);
        EXPECT_EQ(f.position, 0);
        // The buffer may be larger than the frame, so length() and not data.size() says how many
        // bytes count.
        ASSERT_GE(f.data.size(), f.length());
        for (std::uint32_t i = 0; i < c.length; ++i) {
            ASSERT_EQ(f.data[i], static_cast<std::uint8_t>(7 + i)) << i;
        }
        // The trailer isn't part of the bytes sent. The reader puts it straight after the received
        // payload, at offset c.length.
        if (c.type == '0') {
            const std::vector<std::uint8_t> tail(f.data.begin() + c.length,
                                                 f.data.begin() + c.length + 8);
            EXPECT_EQ(tail, std::vector<std::uint8_t>(kMpegFrameTrailer.begin(),
                                                      kMpegFrameTrailer.end()));
        }
        // A normal end of the stream sets the ended flag and leaves the error flag clear, which is
        // how the two ways of stopping are told apart.
        EXPECT_TRUE(store.m_bEnded);
        EXPECT_FALSE(store.m_bError);
    }
}

// A header whose field at `bad_end` fails is abandoned right after that
// field; a good frame starting there is found.
TEST(FrameReader, AHeaderValueOutOfRangeStartsTheSearchAfterThatField) {
    struct Case {
        const char* what;
        std::function<void(FrameHeader&)> spoil;
        std::size_t consumed;  // bytes read up to and including the failing field
    };
    const Case cases[] = {
        {"number 16", [](FrameHeader& h) { h.number = 16; }, 2},
        {"flag 2", [](FrameHeader& h) { h.flag = 2; }, 3},
        {"length 60001", [](FrameHeader& h) { h.length = 60001; }, 8},
        {"year 1899", [](FrameHeader& h) { h.year = 1899; }, 10},
        {"year 2100", [](FrameHeader& h) { h.year = 2100; }, 10},
        {"month 0", [](FrameHeader& h) { h.month = 0; }, 11},
        {"month 13", [](FrameHeader& h) { h.month = 13; }, 11},
        {"day 32", [](FrameHeader& h) { h.day = 32; }, 12},
        {"day of week 7", [](FrameHeader& h) { h.dayOfWeek = 7; }, 13},
        {"hour 24", [](FrameHeader& h) { h.hour = 24; }, 14},
        {"minute 60", [](FrameHeader& h) { h.minute = 60; }, 15},
        {"second 60", [](FrameHeader& h) { h.second = 60; }, 16},
        {"frame type '2'", [](FrameHeader& h) { h.frameType = '2'; }, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The payload length of 10 is never sent. It only keeps the other header fields valid, so
        // the spoiled field is the one that fails.
        FrameHeader bad = MakeValidFrameHeader('1', 10);
        c.spoil(bad);
        const auto head = EncodeFrameHeader(bad);
        // The bad header is cut right behind the failing field. A length of 60001 fails at byte 8,
        // so the good frame starts at byte 8, and a reader that took even one byte more would miss
        // its start.
        std::vector<std::uint8_t> bytes(head.begin(), head.begin() + c.consumed);
        Append(bytes, FrameBytes('1', 5, 100));
        MemorySource src(bytes);
        CData store;
        auto frames = Drain(store, src);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]->length(), 5u);
        EXPECT_EQ(frames[0]->data[0], 100);
    }
}

TEST(FrameReader, JunkBetweenFramesIsSkippedTwoBytesAtATime) {
    std::vector<std::uint8_t> bytes = FrameBytes('1', 20, 1);
    // The junk comes to 104 bytes, 100 here and 4 below. The count has to be even, because a
    // search in steps of two would otherwise step across the start of the next header.
    for (int i = 0; i < 50; ++i)
        Append(bytes, {0x00, 0x10});  // 16: not a header start
    Append(bytes, {0x7F, 0x7F, 0x40, 0x41});
    Append(bytes, FrameBytes('0', 30, 2));
    MemorySource src(bytes);
    CData store;
    auto frames = Drain(store, src, /*take_each=*/1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->length(), 20u);
    EXPECT_EQ(frames[1]->length(), 38u);
}

TEST(FrameReader, TwoFramesSplitAtEveryOffsetGiveTheSameFrames) {
    std::vector<std::uint8_t> bytes = FrameBytes('1', 50, 3);
    Append(bytes, FrameBytes('0', 40, 9));
    // The stream is 174 bytes: 42 + 50 for the first frame and 42 + 40 for the second. The cuts
    // therefore fall inside both headers, inside both payloads and, at 92, exactly between the
    // frames. The second cut adds a segment of only three bytes.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        MemorySource src(bytes, {cut, cut + 3});
        CData store;
        auto frames = Drain(store, src, 1);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0]->length(), 50u);
        EXPECT_EQ(frames[0]->data[49], static_cast<std::uint8_t>(3 + 49));
        EXPECT_EQ(frames[1]->length(), 48u);
        EXPECT_EQ(frames[1]->data[0], 9);
    }
}

TEST(FrameReader, ADataSplitOverSegmentsIsQueuedOnceWhenItsLastByteArrives) {
    auto bytes = FrameBytes('1', 300, 0);
    // The segments end at 42, 100, 200 and 342, so the 300 data bytes arrive in pieces of 58, 100
    // and 142, one for each ReceiveStep below.
    MemorySource src(bytes, {42, 100, 200});
    CData store;
    EXPECT_TRUE(store.ReceiveStep(src));  // header + 58 data bytes
    EXPECT_TRUE(store.IsQueueEmpty());
    EXPECT_TRUE(store.ReceiveStep(src));
    EXPECT_TRUE(store.IsQueueEmpty());
    EXPECT_TRUE(store.ReceiveStep(src));
    EXPECT_EQ(store.QueuedCount(), 1u);
}

TEST(FrameReader, EndOfStreamMidFrameOrMidHeaderQueuesNothingAndStops) {
    const auto frame = FrameBytes('0', 500, 0);
    // The whole frame is 542 bytes, a header of 42 and 500 of data. The stream stops inside the
    // header at 1, 20 and 41, right after it at 42, one data byte in at 43, and one byte short at
    // 541.
    for (std::size_t keep : {std::size_t{1}, std::size_t{20}, std::size_t{41}, std::size_t{42},
                             std::size_t{43}, std::size_t{541}}) {
        SCOPED_TRACE(keep);
        MemorySource src(std::vector<std::uint8_t>(frame.begin(), frame.begin() + keep));
        CData store;
        auto frames = Drain(store, src);
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(store.m_bEnded);
        EXPECT_EQ(store.m_pCurrent, nullptr);  // the partial frame is freed
    }
}

TEST(FrameReader, ASocketErrorSetsTheErrorFlagAndLosesTheFrameInProgress) {
    auto bytes = FrameBytes('1', 10, 0);
    Append(bytes, FrameBytes('1', 500, 0));
    // The first frame ends at 52. The second gets its header, up to 94, and six data bytes before
    // the read at 100 throws, so the error strikes while a frame is half filled.
    MemorySource src(bytes, {52, 100});
    src.FailAt(100);
    CData store;
    auto frames = Drain(store, src, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->length(), 10u);
    EXPECT_TRUE(store.m_bError);
    EXPECT_EQ(store.m_pCurrent, nullptr);
}

TEST(FrameQueue, AFrameThatFindsTwoWaitingIsDropped) {
    std::vector<std::uint8_t> bytes;
    // The fills 0, 10, 20, 30 and 40 make the first data byte name the frame, which shows below
    // which ones were kept.
    for (std::uint8_t i = 0; i < 5; ++i)
        Append(bytes, FrameBytes('1', 4, std::uint8_t(10 * i)));
    MemorySource src(bytes);
    CData store;
    for (int i = 0; i < 5; ++i)
        store.ReceiveStep(src);
    EXPECT_EQ(store.QueuedCount(), 2u);
    auto first = store.TakeHead();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data[0], 0);
    // Room again: the next frame is queued behind the one still waiting.
    MemorySource more(FrameBytes('1', 4, 99));
    store.ReceiveStep(more);
    auto second = store.TakeHead();
    auto third = store.TakeHead();
    ASSERT_TRUE(second && third);
    // Frame 10 is still there and 99 follows it, so a full queue turns away the newcomer and keeps
    // the older frames in order.
    EXPECT_EQ(second->data[0], 10);
    EXPECT_EQ(third->data[0], 99);
    EXPECT_TRUE(store.IsQueueEmpty());
    // Taking from an empty queue gives a null pointer, the condition that ends the loops in Drain.
    EXPECT_EQ(store.TakeHead(), nullptr);
}

}  // namespace
}  // namespace video
