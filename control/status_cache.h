// The device control's cache of the device's state, filled from status
// replies and read by the status queries and the timer's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/reply_parser.h"

namespace tarn::control {

struct StatusCache {
    std::int32_t m_nPTZCapacity = 0;
    std::int32_t m_nPTZCamera = 0;
    std::int32_t m_nDO = 0;
    std::int32_t m_nDOState = 0;
    std::int32_t m_nDIState = 0;
    std::int32_t m_nMotionState = 0;
    std::int32_t m_nVLossState = 0;
    std::int32_t m_nHDDPercent = 0;
    std::int16_t m_nHddState = 0;
    std::string m_strCaption;
    std::string m_strTime;

    // What closing the channel forgets: inputs, motion, video loss, alarm
    // outputs and PTZ. Disk, caption and time stay.
    void ResetOnClose();
};

// Classifies line and stores the values of a status, caption or time reply
// in cache; every other entry keeps its value. ACKSTART and ACKUSERLOGIN are
// only classified (the session acts on them). Nothing for a line that is no
// reply the control knows.
std::optional<ReplyKind> ApplyReply(StatusCache& cache, std::string_view line);

}  // namespace tarn::control
