// Feeds arbitrary bytes, split into lines as the channel would, to the
// device control's reply handling and checks the cache's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/reply_parser.h"
#include "control/status_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    tarn::control::StatusCache cache;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        tarn::control::ApplyReply(cache, line);
        if (cache.m_strCaption.size() > tarn::control::kCaptionLength) {
            std::abort();
        }
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    return 0;
}
