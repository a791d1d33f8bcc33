// The background picture reader on arbitrary bytes.
#include "video/bitmap_file.h"

#include <cstdlib>

// Parses the input as a background picture and, when the parser reports Ok, aborts unless the rows
// hold exactly width * height * bytesPerPixel bytes and no more than the input did.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    video::BackgroundPicture pic;
    if (video::ParseBackgroundBitmap(data, size, pic) == video::BackgroundStatus::Ok) {
        const std::size_t need =
            static_cast<std::size_t>(pic.width) * pic.height * pic.bytesPerPixel;
        if (pic.rows.size() != need || need > size)
            std::abort();
    }
    return 0;
}
