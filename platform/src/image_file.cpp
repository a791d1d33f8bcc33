// STUB (first landing): writing returns false until the writers land.
#include "platform/image_file.h"

namespace tarn::platform {
bool write_bmp(const Surface&, const std::string&) { return false; }
bool write_png(const Surface&, const std::string&) { return false; }
bool write_image(const Surface&, const std::string&) { return false; }
}  // namespace tarn::platform
