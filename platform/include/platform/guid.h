// Class, interface and library identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace tarn::platform {

struct TARN_PLATFORM_API GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0, data3 = 0;
    std::uint8_t data4[8] = {};

    // "{8-4-4-4-12}" upper-case hex, braces included.
    std::string to_string() const;
    // Accepts the same form, braces optional, any case; nullopt otherwise.
    static std::optional<GUID> parse(std::string_view text);
    bool is_null() const;
    friend bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;

}  // namespace tarn::platform
