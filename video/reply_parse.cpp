/*
 * Converts the digits by hand, so text without a number and numbers of any length give a plain int
 * and no exception.
 */
#include "video/reply_parse.h"

#include <climits>

namespace video {

int ParseAckstartPort(std::string_view line) {
    if (line.size() <= 8)
        return 0;
    std::string_view rest = line.substr(8);
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ')
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
        negative = rest[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = value * 10 + (rest[i] - '0');
        // Held at one above INT_MAX, so further digits cannot overflow the long long while
        // -2147483648 still comes out exact.
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace video
