#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnpic {

struct DecodedPicture {
    int result = 0;  // TARNPIC_OK or an error of jpeg_api.h
    int width = 0;
    int height = 0;
};

// Decodes one JPEG picture into out as packed blue-green-red rows, scaled
// down by the largest factor that makes it fit 352 x 288. out is resized to
// the picture; the caller copies it on success. Corrupt and truncated data,
// warnings included, are failures.
DecodedPicture decode_to_bgr(const std::uint8_t* data, std::size_t size,
                             std::vector<std::uint8_t>& out);

}  // namespace tarnpic
