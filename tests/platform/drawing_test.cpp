// Drawing on window surfaces: the three screen depths, the halftone stretch,
// clipping, text, and image files that ffmpeg must read back exactly.
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

using namespace tarn::platform;

namespace {

struct DepthGuard {
    int saved = Screen::depth();
    ~DepthGuard() { Screen::set_depth(saved); }
};

// Draws `bits` (in the screen's format) through a compatible bitmap and a
// memory context into a window, as the video control paints a frame.
void paint(CWnd& w, int width, int height, const std::vector<std::uint8_t>& bits, int mode,
           int dst_w, int dst_h) {
    CDC* dc = w.GetDC();
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(dc, width, height));
    EXPECT_EQ(bmp.SetBitmapBits(static_cast<std::uint32_t>(bits.size()), bits.data()),
              static_cast<long>(bits.size()));
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(dc));
    mem.SelectObject(&bmp);
    dc->SetStretchBltMode(mode);
    EXPECT_TRUE(dc->StretchBlt(0, 0, dst_w, dst_h, &mem, 0, 0, width, height, SRCCOPY));
    mem.DeleteDC();
    w.ReleaseDC(dc);
}

TEST(Drawing, ScreenDepthsCarryTheirPixelFormats) {
    DepthGuard guard;
    // One pixel blue 10, green 20, red 30, in each screen format.
    struct Case {
        int depth;
        std::vector<std::uint8_t> bits;
        COLORREF seen;  // what the window shows, expanded to 8 bits a channel
    };
    const std::uint16_t v565 = (3 << 11) | (5 << 5) | 1;
    const Case cases[] = {
        {32, {10, 20, 30, 0}, RGB(30, 20, 10)},
        {24, {10, 20, 30}, RGB(30, 20, 10)},
        {16,
         {static_cast<std::uint8_t>(v565 & 0xFF), static_cast<std::uint8_t>(v565 >> 8)},
         RGB(24, 20, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        ASSERT_TRUE(Screen::set_depth(c.depth));
        CWnd w;
        w.MoveWindow(4, 4);
        EXPECT_EQ(w.GetDC()->GetDeviceCaps(BITSPIXEL), c.depth);
        paint(w, 1, 1, c.bits, HALFTONE, 4, 4);
        const Surface& s = w.GetSurface();
        EXPECT_EQ(s.bits_per_pixel(), c.depth);
        EXPECT_EQ(s.GetPixel(0, 0), c.seen);
        EXPECT_EQ(s.GetPixel(3, 3), c.seen);
        // The raw bytes of the window are the screen format too.
        EXPECT_EQ(std::vector<std::uint8_t>(s.data(), s.data() + c.bits.size()), c.bits);
    }
    EXPECT_FALSE(Screen::set_depth(8));
}

TEST(Drawing, HalftoneStretchIsSmoothNearestIsNot) {
    DepthGuard guard;
    Screen::set_depth(32);
    auto distinct_greys = [](const Surface& s) {
        std::set<int> v;
        for (int x = 0; x < s.width(); ++x)
            v.insert(GetRValue(s.GetPixel(x, 0)));
        return v;
    };
    // Enlarging black|white 2x1 to 16x1.
    const std::vector<std::uint8_t> black_white = {0, 0, 0, 0, 255, 255, 255, 0};
    {
        CWnd w;
        w.MoveWindow(16, 1);
        paint(w, 2, 1, black_white, HALFTONE, 16, 1);
        const auto greys = distinct_greys(w.GetSurface());
        EXPECT_GE(greys.size(), 6u) << "a smooth ramp between black and white";
        int last = -1;
        for (int x = 0; x < 16; ++x) {
            int g = GetRValue(w.GetSurface().GetPixel(x, 0));
            EXPECT_GE(g, last);
            last = g;
        }
    }
    {
        CWnd w;
        w.MoveWindow(16, 1);
        paint(w, 2, 1, black_white, COLORONCOLOR, 16, 1);
        EXPECT_EQ(distinct_greys(w.GetSurface()), (std::set<int>{0, 255}));
    }
    // Shrinking a fine checker (0,255,0,255...) 8x1 to 2x1 averages it.
    std::vector<std::uint8_t> checker;
    for (int x = 0; x < 8; ++x) {
        std::uint8_t v = x % 2 ? 255 : 0;
        checker.insert(checker.end(), {v, v, v, 0});
    }
    CWnd w;
    w.MoveWindow(2, 1);
    paint(w, 8, 1, checker, HALFTONE, 2, 1);
    EXPECT_NEAR(GetRValue(w.GetSurface().GetPixel(0, 0)), 128, 1);
    EXPECT_NEAR(GetRValue(w.GetSurface().GetPixel(1, 0)), 128, 1);
}

TEST(Drawing, StretchKeepsFlatColoursAndIsClippedToTheWindow) {
    DepthGuard guard;
    Screen::set_depth(24);
    // A 352x288 flat picture stretched to the client width and height + 3,
    // as frames are painted: every window pixel is the colour, nothing is
    // written past the window (the sanitizer build checks that).
    std::vector<std::uint8_t> flat;
    for (int i = 0; i < 352 * 288; ++i)
        flat.insert(flat.end(), {40, 80, 120});
    CWnd w;
    w.MoveWindow(320, 240);
    paint(w, 352, 288, flat, HALFTONE, 320, 243);
    const Surface& s = w.GetSurface();
    for (int y : {0, 120, 239}) {
        for (int x : {0, 160, 319})
            EXPECT_EQ(s.GetPixel(x, y), RGB(120, 80, 40)) << x << "," << y;
    }
    // Entirely outside, or partly left of and above the window: no harm.
    CDC* dc = w.GetDC();
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(dc, 2, 2);
    CDC mem;
    mem.CreateCompatibleDC(dc);
    mem.SelectObject(&bmp);
    EXPECT_TRUE(dc->StretchBlt(5000, 5000, 100, 100, &mem, 0, 0, 2, 2, SRCCOPY));
    EXPECT_TRUE(dc->StretchBlt(-50, -50, 60, 60, &mem, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(s.GetPixel(9, 9), RGB(0, 0, 0));
    EXPECT_EQ(s.GetPixel(10, 10), RGB(120, 80, 40));
    EXPECT_FALSE(dc->StretchBlt(0, 0, 0, 10, &mem, 0, 0, 2, 2, SRCCOPY));
    w.ReleaseDC(dc);
}

TEST(Drawing, FillAndTextStayInsideTheirRectangles) {
    DepthGuard guard;
    Screen::set_depth(32);
    CWnd w;
    w.MoveWindow(40, 30);
    CDC* dc = w.GetDC();
    CBrush blue(RGB(0, 0, 255));
    CRect all(-10, -10, 100, 100);
    dc->FillRect(&all, &blue);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(255, 255, 0));
    dc->TextOut(0, 0, "C");
    w.ReleaseDC(dc);
    const Surface& s = w.GetSurface();
    int ink = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            COLORREF c = s.GetPixel(x, y);
            if (c == RGB(255, 255, 0)) {
                ++ink;
                EXPECT_LT(x, CDC::kFontWidth);
                EXPECT_LT(y, CDC::kFontHeight);
            } else {
                EXPECT_EQ(c, RGB(0, 0, 255));
            }
        }
    }
    EXPECT_GT(ink, 8);
}

class ImageFiles : public ::testing::Test {
  protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tarn-platform-images-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // ffmpeg decodes the file to raw RGB.
    static std::string ffmpeg_rgb(const std::filesystem::path& file) {
        std::string cmd =
            "ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
        std::string out;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p)
            return out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
        return out;
    }
};

TEST_F(ImageFiles, BmpAndPngReadBackExactlyByFfmpeg) {
    // 5x3 (odd width: bitmap rows need padding), every pixel different, and
    // larger than one stored-deflate block for the PNG.
    for (auto [w, h] : {std::pair{5, 3}, std::pair{300, 80}}) {
        Surface s(w, h, 32);
        std::string expected;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                COLORREF c =
                    RGB(static_cast<std::uint8_t>(x * 40 + y), static_cast<std::uint8_t>(y * 70),
                        static_cast<std::uint8_t>(255 - x - y));
                s.SetPixel(x, y, c);
                expected += static_cast<char>(GetRValue(c));
                expected += static_cast<char>(GetGValue(c));
                expected += static_cast<char>(GetBValue(c));
            }
        }
        for (const char* ext : {".bmp", ".png"}) {
            SCOPED_TRACE(std::to_string(w) + ext);
            auto file = dir / (std::string("pic") + std::to_string(w) + ext);
            ASSERT_TRUE(write_image(s, file.string()));
            EXPECT_EQ(ffmpeg_rgb(file), expected);
        }
    }
    EXPECT_FALSE(write_image(Surface(2, 2, 32), (dir / "pic.gif").string()));
    EXPECT_FALSE(write_image(Surface(2, 2, 32), (dir / "missing" / "pic.png").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
