// The reply handler on arbitrary lines: the ACKSTART port reader, and the
// handler itself for lines that start no receiver (a receiver would connect).
#include "video/reply_parse.h"
#include "video/video_ctrl.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static video::CVideoCtrl* ctrl = new video::CVideoCtrl;  // one for the whole run
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const int port = video::ParseAckstartPort(line);
        if (line.size() <= 8 && port != 0)
            std::abort();
        if (line.find("ACKSTART") == std::string::npos) {
            ctrl->OnReply(line);
            if (ctrl->GetAckstr() != line)
                std::abort();
        }
        start = end + 1;
    }
    return 0;
}
