#include "font.h"

namespace tarn::platform::detail {
namespace {
// Placeholder until the generated glyph table lands: every byte is a box.
constexpr std::uint8_t kBox[13] = {0x00, 0xFE, 0x82, 0x82, 0x82, 0x82, 0x82,
                                   0x82, 0x82, 0x82, 0xFE, 0x00, 0x00};
}  // namespace
const std::uint8_t* glyph(unsigned char) { return kBox; }
}  // namespace tarn::platform::detail
