/*
 * Rebuilds frames from a byte stream that arrives in arbitrary pieces and hands them to another
 * thread. Each ReceiveStep runs Serialize, which reads a header through ReadHeader when one is
 * due, then adds one piece of picture data to m_pCurrent. A completed frame moves into the queue,
 * where TakeHead collects it. The lock covers the queue alone; the assembly state belongs to the
 * receiving thread and has to persist between steps.
 */
#include "video/data.h"

#include <algorithm>

namespace video {
namespace {

std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

bool CData::ReadHeader(FrameSource& ar) {
    // Field by field in wire order; a value out of range starts over with
    // the bytes after it, never putting any back.
    FrameHeader& h = m_header;
    std::uint8_t b[16];
    auto read = [&](std::size_t n) {
        // A short read means the stream ended inside the header, which makes the whole header
        // useless.
        if (ar.Read(b, n) == n)
            return true;
        m_bEnded = true;
        return false;
    };
    for (;;) {
        if (!read(2))
            return false;
        h.number = static_cast<std::int16_t>(Be16(b));
        // After a rejection the search goes on with unread bytes: for 00 10 00 01 the number is
        // 16, so 00 01 is tried next as a number. The comparison is signed, so FF FF reads as -1
        // and passes.
        if (h.number >= 16)
            continue;
        if (!read(1))
            return false;
        h.flag = b[0];
        if (h.flag > 1)
            continue;
        if (!read(1))
            return false;
        h.spare = b[0];
        if (!read(4))
            return false;
        h.length = Be32(b);
        // This check bounds the buffer that MakeFrameRecord later sizes from the length. Zero is
        // allowed and gives a frame that completes without reading any data.
        if (h.length > kMaxFrameLength)
            continue;
        if (!read(2))
            return false;
        h.year = Be16(b);
        if (h.year < 1900 || h.year > 2099)
            continue;
        if (!read(1))
            return false;
        h.month = b[0];
        if (h.month < 1 || h.month > 12)
            continue;
        if (!read(1))
            return false;
        h.day = b[0];
        if (h.day < 1 || h.day > 31)
            continue;
        if (!read(1))
            return false;
        h.dayOfWeek = b[0];
        if (h.dayOfWeek >= 7)
            continue;
        if (!read(1))
            return false;
        h.hour = b[0];
        if (h.hour >= 24)
            continue;
        if (!read(1))
            return false;
        h.minute = b[0];
        if (h.minute >= 60)
            continue;
        if (!read(1))
            return false;
        h.second = b[0];
        if (h.second >= 60)
            continue;
        if (!read(1))
            return false;
        h.frameType = static_cast<char>(b[0]);
        if (h.frameType != kFrameTypeMpeg && h.frameType != kFrameTypeJpeg)
            continue;
        // The largest single read; it must fit in b.
        if (!read(15))
            return false;
        std::copy_n(b, 15, h.extra1.begin());
        if (!read(10))
            return false;
        std::copy_n(b, 10, h.extra2.begin());
        return true;
    }
}

void CData::Serialize(FrameSource& ar) {
    m_bFrameComplete = false;
    if (m_bNeedHeader) {
        const bool ok = ReadHeader(ar);
        m_pCurrent.reset();
        if (!ok)
            return;
        m_bNeedHeader = false;
    }
    if (!m_pCurrent) {
        m_pCurrent = MakeFrameRecord(m_header);
        m_nReceived = 0;
    }
    FrameRecord& frame = *m_pCurrent;
    const auto wanted = static_cast<std::size_t>(frame.header.length);
    const auto have = static_cast<std::size_t>(m_nReceived);
    if (have < wanted) {
        // At most one read per call, so the receiver can check for an exit request between pieces.
        // With length 1000 and 600 bytes received, this call returns and the next one asks for 400
        // at offset 600.
        const std::size_t got = ar.ReadSome(frame.data.data() + have, wanted - have);
        if (got == 0) {
            // Nothing can complete this frame any more: free what was read.
            m_bEnded = true;
            m_pCurrent.reset();
            m_bNeedHeader = true;
            return;
        }
        m_nReceived += static_cast<std::int32_t>(got);
        if (static_cast<std::size_t>(m_nReceived) < wanted)
            return;
    }
    if (frame.header.frameType == kFrameTypeMpeg) {
        // The trailer fits because MakeFrameRecord reserved nine spare bytes. A 1000-byte picture
        // ends up with length 1008 in a buffer of 1009; m_header keeps the 1000 from the wire.
        std::copy(kMpegFrameTrailer.begin(), kMpegFrameTrailer.end(), frame.data.begin() + wanted);
        frame.header.length += static_cast<std::uint32_t>(kMpegFrameTrailer.size());
    }
    m_bNeedHeader = true;
    m_bFrameComplete = true;
}

bool CData::ReceiveStep(FrameSource& ar) {
    try {
        Serialize(ar);
    } catch (const FrameSourceError&) {
        // Nothing here clears the flag again, so after one socket error every later step returns
        // false too.
        m_bError = true;
        m_pCurrent.reset();
        m_bNeedHeader = true;
    }
    // Serialize clears m_bFrameComplete before reading, so an earlier frame's flag cannot queue a
    // partial one. The move leaves m_pCurrent null whether the frame is queued or dropped.
    if (!m_bError && m_bFrameComplete)
        Enqueue(std::move(m_pCurrent));
    return !m_bError && !m_bEnded;
}

bool CData::Enqueue(FrameRecordPtr frame) {
    if (!frame)
        return false;
    FrameRecordPtr dropped;  // declared first so it is freed after the unlock
    std::lock_guard<std::mutex> guard(m_lock);
    // The newcomer is given up, not the oldest frame: removing the head here would break the
    // unlocked IsQueueEmpty test, which relies on the window thread being the sole remover.
    if (m_queue.size() >= kMaxQueued) {
        dropped = std::move(frame);
        return false;
    }
    m_queue.push_back(std::move(frame));
    // Updated under the lock so the count matches the queue whenever the lock is free.
    m_nQueued.store(m_queue.size(), std::memory_order_release);
    return true;
}

// Returns null when nothing waits; otherwise the caller owns the frame and decodes or frees it
// outside the lock.
FrameRecordPtr CData::TakeHead() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.empty())
        return nullptr;
    FrameRecordPtr head = std::move(m_queue.front());
    m_queue.pop_front();
    m_nQueued.store(m_queue.size(), std::memory_order_release);
    return head;
}

}  // namespace video
