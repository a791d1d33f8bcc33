// Decodes every picture of a recording with the kit's own decoders
// (libtarnvid for MPEG, libtarnpic for the JPEG pictures of a movie), one
// picture at a time, without the video control.
#pragma once

#include "bitmap_file.h"

#include <functional>
#include <string>

namespace tarn::front {

// Calls picture() for each decoded picture, in file order, until it returns
// false or the file ends; returns the number of pictures decoded. Throws
// std::runtime_error with a reason when the file cannot be read at all.
long decode_recording(const std::string& path,
                      const std::function<bool(const RgbPicture&)>& picture);

}  // namespace tarn::front
