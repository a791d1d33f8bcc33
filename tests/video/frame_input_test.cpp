// The decoder input functions over a received frame.
#include "video/frame_input.h"
#include "video/frame_format.h"

#include <gtest/gtest.h>

namespace video {
namespace {

// Builds a record whose bytes hold their index plus one, then checks how reads and seeks move the
// record's position. A wrong position shows up as a wrong byte value.
FrameRecordPtr Record(std::uint32_t length) {
    auto r = MakeFrameRecord(MakeValidFrameHeader('1', length));
    for (std::uint32_t i = 0; i < length; ++i)
        r->data[i] = std::uint8_t(i + 1);
    return r;
}

TEST(FrameInput, GetByteReadAndSeekStayWithinTheRecord) {
    auto r = Record(10);
    const unsigned char* data = nullptr;
    EXPECT_EQ(FrameGetData(&data, r.get()), 10);
    EXPECT_EQ(data, r->data.data());

    EXPECT_EQ(FrameGetByte(r.get()), 1);
    std::uint8_t buf[16] = {};
    // Items are read whole: from position 1, two items of 4 bytes end at 9, and the one byte left
    // can't fill another.
    EXPECT_EQ(FrameRead(buf, 4, 2, r.get()), 2);  // 8 bytes of the 9 left
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(r->position, 9);
    EXPECT_EQ(FrameRead(buf, 4, 1, r.get()), 0);  // one byte left: no whole item
    EXPECT_EQ(FrameRead(buf, 1, 5, r.get()), 1);
    EXPECT_EQ(FrameGetByte(r.get()), -1);
    EXPECT_EQ(FrameRead(buf, 1, 5, r.get()), 0);
    EXPECT_EQ(FrameRead(buf, 0, 5, r.get()), 0);

    // The third argument is the origin as in fseek: 0 start, 1 current, 2 end. The returned
    // position is held within 0 to 10.
    EXPECT_EQ(FrameSeek(r.get(), 3, 0), 3);
    EXPECT_EQ(FrameSeek(r.get(), 2, 1), 5);
    EXPECT_EQ(FrameSeek(r.get(), -20, 1), 0);
    EXPECT_EQ(FrameSeek(r.get(), 500, 0), 10);
    EXPECT_EQ(FrameSeek(r.get(), -4, 2), 6);
    EXPECT_EQ(FrameGetByte(r.get()), 7);
}

TEST(FrameInput, ALengthBeyondTheDataIsNeverRead) {
    auto r = Record(4);
    r->header.length = 1000;  // a record that claims more than it holds
    std::uint8_t buf[64];
    EXPECT_LE(FrameRead(buf, 1, 64, r.get()), static_cast<int>(r->data.size()));
    EXPECT_EQ(FrameGetByte(r.get()), -1);
}

}  // namespace
}  // namespace video
