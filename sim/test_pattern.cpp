/*
 * Paints a test picture into a packed RGB buffer. Every shape, down to each dot of a letter, goes
 * through one clipped rectangle fill, and later fills overwrite earlier ones. The order is
 * therefore bars, grey band, moving box, then text. Text and box sizes derive from the picture
 * height, so the lower band scales with it.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/simulator.h"

namespace tarn::sim {

namespace {

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};
constexpr std::uint8_t kUnknownGlyph[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// Folds lower case to upper, since the font has capitals only. The cast to unsigned char is needed
// because toupper is undefined for most negative values. A byte without a glyph gets a hollow box.
const std::uint8_t* glyph_for(char c) {
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont) {
        if (g.c == upper) {
            return g.rows;
        }
    }
    return kUnknownGlyph;
}

class Canvas {
  public:
    Canvas(std::vector<std::uint8_t>& rgb, int width, int height)
        : rgb_(rgb), width_(width), height_(height) {}

    // Clips the rectangle to the canvas, so callers may pass positions partly or wholly outside
    // it.
    void fill(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        int x1 = std::min(width_, x0 + w);
        int y1 = std::min(height_, y0 + h);
        for (int y = std::max(0, y0); y < y1; ++y) {
            for (int x = std::max(0, x0); x < x1; ++x) {
                std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                  static_cast<std::size_t>(x)) *
                                 3;
                rgb_[at] = r;
                rgb_[at + 1] = g;
                rgb_[at + 2] = b;
            }
        }
    }

    // Draws text in white; each font pixel becomes a scale x scale square.
    void text(int x, int y, const std::string& s, int scale) {
        for (char c : s) {
            const std::uint8_t* rows = glyph_for(c);
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // 0x10 is bit 4, the left column: row 1 of '1' is 0x0C, binary 01100, which
                    // sets columns 1 and 2.
                    if (rows[row] & (0x10 >> col)) {
                        fill(x + col * scale, y + row * scale, scale, scale, 255, 255, 255);
                    }
                }
            }
            // Five columns plus a blank one. Text that runs past the right edge is cut by fill,
            // not wrapped.
            x += 6 * scale;
        }
    }

  private:
    // Borrowed, not owned: the buffer must outlive the canvas and hold width * height * 3 bytes.
    std::vector<std::uint8_t>& rgb_;
    int width_;
    int height_;
};

}  // namespace

std::vector<std::uint8_t> render_test_pattern(int width, int height, std::uint64_t picture_number,
                                              const std::string& caption,
                                              const std::string& time_text) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height) * 3);
    Canvas canvas(rgb, width, height);
    static const std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                             {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                             {0, 0, 255},     {0, 0, 0}};
    const int band_top = height * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        // Taking both edges from the same formula leaves no gap when the width is not a multiple
        // of 8: at width 100 the edges are 0, 12, 25, 37 and so on, so bars are 12 or 13 wide and
        // the last ends at 100.
        int x0 = width * i / 8;
        int x1 = width * (i + 1) / 8;
        canvas.fill(x0, 0, x1 - x0, band_top, kBars[i][0], kBars[i][1], kBars[i][2]);
    }
    canvas.fill(0, band_top, width, height - band_top, 32, 32, 32);

    // A 352x288 picture has band_top 192, small 2, big 3 (1.5 times small, rounded up), box 24,
    // travel 328 and step 4. The minimums keep sizes above zero in tiny pictures, and a travel of
    // at least 1 keeps the modulo below from dividing by zero.
    const int small = std::max(1, height / 144);
    const int big = (3 * small + 1) / 2;
    const int box = std::max(4, (height - band_top) / 4);
    const int travel = std::max(1, width - box);
    const int step = std::max(2, width / 88);
    // The position runs through a there-and-back cycle of 2 * travel. With travel 328 and step 4,
    // picture 50 is at 200, while picture 100 gives 400, which folds to 656 - 400 = 256 on the way
    // back.
    int pos = static_cast<int>((picture_number * static_cast<std::uint64_t>(step)) %
                               static_cast<std::uint64_t>(2 * travel));
    int box_x = pos < travel ? pos : 2 * travel - pos;  // back and forth
    canvas.fill(box_x, band_top + 2, box, box, 255, 255, 255);

    // "YYYY-MM-DD HH:MM:SS": the date goes beside the caption, the time
    // beside the picture number in larger type.
    std::size_t space = time_text.find(' ');
    // Without a space the whole text is taken as the clock and the date stays empty.
    std::string date = space == std::string::npos ? std::string() : time_text.substr(0, space);
    std::string clock = space == std::string::npos ? time_text : time_text.substr(space + 1);
    // At 352x288 the caption starts at row 222 and is 14 rows high; the next line starts at row
    // 240 and is 21 rows high, which leaves the last 27 rows grey.
    int y = band_top + 2 + box + 2 * small;
    canvas.text(2 * small, y, caption + "  " + date, small);
    y += 9 * small;
    canvas.text(2 * small, y, "#" + std::to_string(picture_number) + " " + clock, big);
    return rgb;
}

}  // namespace tarn::sim
