/*
 * Carries the values of a reply line into the cache. ApplyReply() classifies the line, reads it
 * with the parser function that fits its kind, overwrites just the fields of that kind, and
 * returns the kind so the caller can act on it.
 */
#include "control/status_cache.h"

namespace tarn::control {

// Returns these fields to the values of a fresh cache, so a query cannot tell a closed channel
// from one that has not yet reported.
void StatusCache::ResetOnClose() {
    m_nDIState = 0;
    m_nMotionState = 0;
    m_nVLossState = 0;
    m_nDO = 0;
    m_nDOState = 0;
    m_nPTZCamera = 0;
    m_nPTZCapacity = 0;
}

std::optional<ReplyKind> ApplyReply(StatusCache& cache, std::string_view line) {
    const auto kind = ClassifyReply(line);
    if (!kind) {
        return kind;
    }
    switch (*kind) {
        case ReplyKind::kAckStart:
        case ReplyKind::kAckUserLogin:
            break;
        case ReplyKind::kAckPtzStatus: {
            // A number the reply lacks is stored as 0, replacing the cached value.
            const auto n = ReadNumbersAfterFirstSpace(line);
            cache.m_nPTZCapacity = n.first;
            cache.m_nPTZCamera = n.second;
            break;
        }
        case ReplyKind::kAckGetAlarmOutState: {
            const auto n = ReadNumbersAfterFirstSpace(line);
            cache.m_nDO = n.first;
            cache.m_nDOState = n.second;
            break;
        }
        case ReplyKind::kAckGetFrameStatus: {
            const auto n = ReadNumbersAfterFirstSpace(line);
            // "ACKGETFRAMESTATUS 4 0 1" stores 4 for the inputs, 0 for motion and 1 for video
            // loss.
            cache.m_nDIState = n.first;
            cache.m_nMotionState = n.second;
            cache.m_nVLossState = n.third;
            break;
        }
        case ReplyKind::kAckGetHddPercent:
            cache.m_nHDDPercent = ReadNumberAfterKeyword(line, *kind);
            break;
        case ReplyKind::kAckCheckHddState:
            cache.m_nHddState = static_cast<std::int16_t>(ReadNumberAfterKeyword(line, *kind));
            break;
        case ReplyKind::kAckGetTagOfCamera:
            cache.m_strCaption = CaptionFromReply(line);
            break;
        case ReplyKind::kAckGetTime:
            // Copied into a string because the parser returns a view into line, which the cache
            // outlives.
            cache.m_strTime = std::string(TextAfterFirstSpace(line));
            break;
    }
    return kind;
}

}  // namespace tarn::control
