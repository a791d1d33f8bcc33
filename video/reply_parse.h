// Reading the port number of an ACKSTART line.
#pragma once

#include <string_view>

namespace video {

// The decimal number that begins right after the line's first 8 characters:
// leading spaces skipped, an optional sign, digits up to the first
// non-digit; 0 when there are none. Values beyond the int range saturate.
int ParseAckstartPort(std::string_view line);

}  // namespace video
