// Finds the complete JPEG pictures in a movie recording that was never
// finished (the process ended before the movie atom was written): the
// pictures follow the reserved media data header one after another, so each
// is found by its marker structure, start of image to end of image. A
// picture cut short at the end of the file is left out.
#pragma once

#include "byte_source.h"

#include <cstdint>
#include <vector>

namespace tarn::front {

struct SalvagedPicture {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

// Pictures whose marker structure is whole, in file order, from `from` on.
// Damaged stretches between them are passed over.
std::vector<SalvagedPicture> salvage_pictures(ByteSource& src, std::uint64_t from);

}  // namespace tarn::front
