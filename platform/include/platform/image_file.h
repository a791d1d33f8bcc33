// Writing a surface to an image file: 24-bit BMP or 8-bit RGB PNG,
// whatever the surface's depth. Both return false (and leave no partial
// file behind) on failure.
#pragma once

#include <string>

#include "platform/surface.h"

namespace tarn::platform {

TARN_PLATFORM_API bool write_bmp(const Surface& surface, const std::string& path);
TARN_PLATFORM_API bool write_png(const Surface& surface, const std::string& path);
// Chooses by the extension (.bmp or .png, any case); false for any other.
TARN_PLATFORM_API bool write_image(const Surface& surface, const std::string& path);

}  // namespace tarn::platform
