// The automation value: empty, boolean (true is -1), 16- and 32-bit
// integers, text. Colours travel as 32-bit integers (OLE_COLOR).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/export.h"

namespace tarn::platform {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
using OLE_COLOR = std::uint32_t;

enum VARTYPE : std::uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_COLOR = 0x4000,  // described as OLE_COLOR; carried as VT_I4
};

// Name of a type as `help` prints it: "empty", "bool", "int16", "int32",
// "text", "color".
TARN_PLATFORM_API const char* vartype_name(VARTYPE t);

class TARN_PLATFORM_API Variant {
  public:
    Variant() = default;
    static Variant Bool(bool b) {
        return Variant(Storage{BoolValue{b ? VARIANT_TRUE : VARIANT_FALSE}});
    }
    static Variant I2(std::int16_t v) { return Variant(Storage{v}); }
    static Variant I4(std::int32_t v) { return Variant(Storage{v}); }
    static Variant Text(std::string s) { return Variant(Storage{std::move(s)}); }

    VARTYPE type() const;
    bool empty() const { return type() == VT_EMPTY; }

    // Exact accessors; each throws AutomationError(DISP_E_TYPEMISMATCH)
    // when the variant holds another type.
    bool as_bool() const;  // VT_BOOL
    VARIANT_BOOL as_variant_bool() const;
    std::int16_t as_i2() const;          // VT_I2
    std::int32_t as_i4() const;          // VT_I4
    const std::string& as_text() const;  // VT_BSTR

    // Conversion as automation does when a member's parameter type is
    // known: integers between widths (range-checked, DISP_E_OVERFLOW),
    // text to numbers and booleans ("true"/"false"/"-1"/"0", decimal
    // numbers, hex with 0x), numbers to text, booleans to numbers (-1/0).
    // Throws AutomationError(DISP_E_TYPEMISMATCH) when impossible.
    Variant convert_to(VARTYPE t) const;

    friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

  private:
    struct BoolValue {
        VARIANT_BOOL v;
        friend bool operator==(BoolValue a, BoolValue b) { return a.v == b.v; }
    };
    using Storage =
        std::variant<std::monostate, BoolValue, std::int16_t, std::int32_t, std::string>;
    explicit Variant(Storage s) : v_(std::move(s)) {}
    Storage v_;
};

}  // namespace tarn::platform
