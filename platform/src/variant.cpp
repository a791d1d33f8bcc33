/*
 * Holds one automation value and converts it between the supported types with strict checks. The
 * typed accessors do not convert: they throw a type mismatch unless the stored alternative is the
 * one asked for. convert_to is the way from one type to another; it first reduces the source to a
 * wide integer and then builds the target from that number, throwing AutomationError when the text
 * is no number or the number does not fit.
 */
#include "platform/variant.h"

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/automation.h"

namespace tarn::platform {

const char* vartype_name(VARTYPE t) {
    switch (t) {
        case VT_EMPTY:
            return "empty";
        case VT_BOOL:
            return "bool";
        case VT_I2:
            return "int16";
        case VT_I4:
            return "int32";
        case VT_BSTR:
            return "text";
        case VT_COLOR:
            return "color";
    }
    return "unknown";
}

// The case numbers are the positions of the alternatives in v_, so reordering those changes the
// reported types. VT_COLOR is not among the results, since convert_to turns a colour into a plain
// int32.
VARTYPE Variant::type() const {
    switch (v_.index()) {
        case 1:
            return VT_BOOL;
        case 2:
            return VT_I2;
        case 3:
            return VT_I4;
        case 4:
            return VT_BSTR;
        default:
            return VT_EMPTY;
    }
}

namespace {
// Being noreturn, it lets the accessors end with this call and no return value.
[[noreturn]] void mismatch(const char* want) {
    throw AutomationError(DISP_E_TYPEMISMATCH, std::string("Type mismatch: expected ") + want);
}
}  // namespace

bool Variant::as_bool() const {
    return as_variant_bool() != 0;
}
VARIANT_BOOL Variant::as_variant_bool() const {
    if (auto* b = std::get_if<BoolValue>(&v_))
        return b->v;
    mismatch("bool");
}
std::int16_t Variant::as_i2() const {
    if (auto* v = std::get_if<std::int16_t>(&v_))
        return *v;
    mismatch("int16");
}
std::int32_t Variant::as_i4() const {
    if (auto* v = std::get_if<std::int32_t>(&v_))
        return *v;
    mismatch("int32");
}
const std::string& Variant::as_text() const {
    if (auto* v = std::get_if<std::string>(&v_))
        return *v;
    mismatch("text");
}

namespace {
// Whole text as a number: decimal with optional sign, or 0x hex.
bool parse_integer(const std::string& s, long long& out) {
    if (s.empty())
        return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // ERANGE would make a good number fail.
    errno = 0;
    int base = 10;
    const char* digits = begin;
    if (*digits == '-' || *digits == '+')
        ++digits;
    // Hex needs an explicit 0x after the optional sign, so a leading zero stays decimal: "010"
    // gives 10, while "-0x10" gives -16.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        base = 16;
    long long v = std::strtoll(begin, &end, base);
    // Refuses text without digits as well as trailing characters, such as the x in "12x".
    if (errno == ERANGE || end == begin || *end != '\0')
        return false;
    out = v;
    return true;
}
}  // namespace

Variant Variant::convert_to(VARTYPE t) const {
    const VARTYPE from = type();
    if (t == VT_COLOR)
        t = VT_I4;
    if (from == t)
        return *this;
    long long n = 0;
    bool numeric = false;
    switch (from) {
        case VT_BOOL:
            n = as_variant_bool();
            numeric = true;
            break;
        case VT_I2:
            n = as_i2();
            numeric = true;
            break;
        case VT_I4:
            n = as_i4();
            numeric = true;
            break;
        case VT_BSTR: {
            const std::string& s = as_text();
            if (t == VT_BSTR)
                return *this;
            // True is -1, the value of VARIANT_TRUE, so "true" converted to int32 gives -1. Letter
            // case does not matter. Text that does not parse, even a number too long for 64 bits,
            // is reported as a mismatch and not as an overflow.
            if (strcasecmp(s.c_str(), "true") == 0)
                n = -1;
            else if (strcasecmp(s.c_str(), "false") == 0)
                n = 0;
            else if (!parse_integer(s, n))
                mismatch(vartype_name(t));
            numeric = true;
            break;
        }
        case VT_EMPTY:
            if (t == VT_BSTR)
                return Text("");
            // Empty counts as 0 or false, but as text it becomes an empty string and not "0".
            n = 0;
            numeric = true;
            break;
        default:
            break;
    }
    if (!numeric)
        mismatch(vartype_name(t));
    switch (t) {
        case VT_BOOL:
            return Bool(n != 0);
        case VT_I2:
            if (n < std::numeric_limits<std::int16_t>::min() ||
                n > std::numeric_limits<std::int16_t>::max())
                throw AutomationError(DISP_E_OVERFLOW, "Overflow: value does not fit in int16");
            return I2(static_cast<std::int16_t>(n));
        case VT_I4:
            // Colours and hex masks may be written unsigned (0xFFFFFFFF).
            if (n < std::numeric_limits<std::int32_t>::min() || n > 0xFFFFFFFFLL)
                throw AutomationError(DISP_E_OVERFLOW, "Overflow: value does not fit in int32");
            // Numbers above the int32 maximum wrap to the negative value with the same bits:
            // 0xFFFFFFFF becomes -1 and 0x80000000 becomes -2147483648. Negative input comes
            // through unchanged.
            return I4(static_cast<std::int32_t>(static_cast<std::uint32_t>(n & 0xFFFFFFFFLL)));
        case VT_BSTR:
            // n still holds the numeric form of the bool, which without this case would come out
            // as "-1" or "0".
            if (from == VT_BOOL)
                return Text(n ? "true" : "false");
            return Text(std::to_string(n));
        case VT_EMPTY:
            return Variant{};
        default:
            mismatch(vartype_name(t));
    }
}

}  // namespace tarn::platform
