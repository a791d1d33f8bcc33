// CData, the frame store of one session: reassembles frames from the frame
// connection (receiver thread) and queues at most two finished ones for the
// window thread.
#pragma once

#include "video/frame_format.h"
#include "video/frame_source.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace video {

class CData {
  public:
    static constexpr std::size_t kMaxQueued = 2;

    // One reading step; may finish a frame (m_bFrameComplete) or not.
    // Propagates FrameSourceError.
    void Serialize(FrameSource& ar);
    // Reads and checks one header into m_header; false when the stream ended.
    bool ReadHeader(FrameSource& ar);

    // One step of the receiver: Serialize, note a socket error, queue or drop
    // a finished frame. Returns false once the stream is of no further use
    // (error or end), when the receiver should stop reading.
    bool ReceiveStep(FrameSource& ar);

    // Queues a finished frame, or frees it when two already wait.
    // Returns true when it was queued.
    bool Enqueue(FrameRecordPtr frame);

    // Window thread: an unlocked emptiness test is sound because only this
    // thread removes frames.
    bool IsQueueEmpty() const { return m_nQueued.load(std::memory_order_acquire) == 0; }
    FrameRecordPtr TakeHead();
    std::size_t QueuedCount() const { return m_nQueued.load(std::memory_order_acquire); }

    bool m_bFrameComplete = false;
    bool m_bError = false;
    // The peer ended the stream: nothing more can arrive, so the receiver
    // stops instead of reading an ended stream over and over.
    bool m_bEnded = false;
    std::int32_t m_nReceived = 0;
    bool m_bNeedHeader = true;
    FrameHeader m_header;
    FrameRecordPtr m_pCurrent;

  private:
    std::mutex m_lock;
    std::deque<FrameRecordPtr> m_queue;
    std::atomic<std::size_t> m_nQueued{0};
};

}  // namespace video
