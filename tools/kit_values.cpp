/*
 * Reads automation values leniently: each conversion tries the types it can use and otherwise
 * gives false, 0 or empty text, so a type mismatch raises no exception. A string is false to
 * as_bool whatever it says.
 */
#include "kit_controls.h"

#include <stdexcept>

namespace tarn::front {

bool as_bool(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v))
        return *b;
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return *i != 0;
    return false;
}

std::int32_t as_int(const Value& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return *i;
    // True becomes -1, the automation convention, so test the result against 0 and not against 1.
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? -1 : 0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        try {
            // stol takes a leading number, so "42 days" gives 42; text without one throws and ends
            // as 0.
            return static_cast<std::int32_t>(std::stol(*s));
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string as_text(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? "true" : "false";
    return {};
}

#if !defined(TARN_HAVE_TARNPLATFORM)
// Lets the program link without the framework; commands that need a control fail here with a
// readable reason.
std::unique_ptr<Container> make_container(const ContainerOptions&) {
    throw std::runtime_error("this build has no control framework (platform/ is not built)");
}
#endif

}  // namespace tarn::front
