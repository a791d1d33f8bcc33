// A 5 x 7 pixel font for the viewer's status lines, so the window needs no
// font library. Lower case is drawn as upper case; unknown characters as '?'.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarn::front {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

// Draws text into a 32-bit XRGB pixel buffer (pitch in pixels), clipped to
// width x height, at the given scale.
void draw_text(std::uint32_t* pixels, int width, int height, int pitch, int x, int y,
               std::string_view text, std::uint32_t colour, int scale = 1);

}  // namespace tarn::front
