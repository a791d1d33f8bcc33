/*
 * Shows pictures with lines of status text beneath them, either in an SDL window or only in
 * memory. Each show() goes through compose(), which builds one 32-bit image of picture and text;
 * the window uploads that image and save() writes the same one to a bitmap file, so what is saved
 * is what was last shown. open_presenter() picks the kind and falls back to the in-memory one
 * whenever a window cannot be had. surface_digest() stands apart and gives a cheap number for
 * noticing that a surface has changed.
 */
#include "presenter.h"

#include "bitmap_file.h"
#include "tiny_font.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarn::front {

// Gives width * height pixels as 0x00RRGGBB with no padding between rows, whatever the pitch of
// the source. Without pixels the result is all black at the same size, and a negative width or
// height counts as zero in sizing it. Depths other than 16 and 24 are read as four bytes per
// pixel, blue first.
std::vector<std::uint32_t> surface_to_xrgb(const SurfaceView& s) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(std::max(0, s.width)) *
                                   static_cast<std::size_t>(std::max(0, s.height)));
    if (!s.pixels)
        return out;
    for (int y = 0; y < s.height; ++y) {
        const std::uint8_t* row = s.pixels + static_cast<std::ptrdiff_t>(y) * s.pitch;
        std::uint32_t* dst =
            out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width);
        for (int x = 0; x < s.width; ++x) {
            std::uint32_t r = 0, g = 0, b = 0;
            if (s.bits_per_pixel == 16) {
                std::uint32_t v = std::uint32_t{row[2 * x]} | (std::uint32_t{row[2 * x + 1]} << 8);
                r = (v >> 11) & 0x1F;
                g = (v >> 5) & 0x3F;
                b = v & 0x1F;
                // Repeating the top bits in the low ones stretches 5 or 6 bits over the full 0-255
                // range: 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, where a plain
                // shift would stop at 248.
                r = (r << 3) | (r >> 2);
                g = (g << 2) | (g >> 4);
                b = (b << 3) | (b >> 2);
            } else {
                int step = s.bits_per_pixel == 24 ? 3 : 4;
                const std::uint8_t* p = row + x * step;
                b = p[0];
                g = p[1];
                r = p[2];
            }
            dst[x] = (r << 16) | (g << 8) | b;
        }
    }
    return out;
}

// The strip's height depends on status_lines, not on how many texts were passed, so the image
// keeps its size as texts come and go. Missing lines stay background grey and surplus ones are
// dropped.
void Presenter::compose(const SurfaceView& picture, const std::vector<std::string>& status,
                        int status_lines) {
    // At least one pixel wide, so an empty picture still leaves room for a valid image with its
    // strip.
    const int w = std::max(picture.width, 1);
    const int strip = status_lines * kStatusLineHeight;
    const int h = std::max(picture.height, 0) + strip;
    composed_width_ = w;
    composed_height_ = h;
    composed_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0x00202020);
    std::vector<std::uint32_t> pic = surface_to_xrgb(picture);
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(pic.begin() + static_cast<std::ptrdiff_t>(y) * picture.width, picture.width,
                    composed_.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
    for (int i = 0; i < status_lines && i < static_cast<int>(status.size()); ++i) {
        draw_text(composed_.data(), w, h, w, 3, picture.height + 2 + i * kStatusLineHeight,
                  status[static_cast<std::size_t>(i)], 0x00E0E0E0);
    }
}

// Writes the last composed image, status strip included, so show() has to come first.
void Presenter::save(const std::string& path) const {
    RgbPicture pic;
    pic.width = composed_width_;
    pic.height = composed_height_;
    pic.bgr.reserve(composed_.size() * 3);
    for (std::uint32_t v : composed_) {
        // The low byte is blue, which gives the order RgbPicture holds: 0x00E0A010 is stored as 10
        // A0 E0.
        pic.bgr.push_back(static_cast<std::uint8_t>(v));
        pic.bgr.push_back(static_cast<std::uint8_t>(v >> 8));
        pic.bgr.push_back(static_cast<std::uint8_t>(v >> 16));
    }
    write_bmp(path, pic);
}

namespace {

// Composes without displaying anything, so save() works just as it does with a window. It never
// reports input, so a caller cannot wait for a key or a close here.
class HeadlessPresenter final : public Presenter {
  public:
    explicit HeadlessPresenter(int status_lines) : status_lines_(status_lines) {}
    bool windowed() const override { return false; }
    void show(const SurfaceView& picture, const std::vector<std::string>& status) override {
        compose(picture, status, status_lines_);
    }
    std::vector<InputEvent> poll_events() override { return {}; }

  private:
    int status_lines_;
};

// Owns the window, the renderer and the texture, and destroys them in the reverse order of their
// creation. Copying is disabled because two owners would destroy the same handles twice.
class SdlPresenter final : public Presenter {
  public:
    SdlPresenter(SDL_Window* window, SDL_Renderer* renderer, int status_lines)
        : window_(window), renderer_(renderer), status_lines_(status_lines) {}
    ~SdlPresenter() override {
        if (texture_)
            SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        // The video subsystem stays up until the process ends: shutting it
        // down unloads the display libraries it opened, whose own lost
        // allocations would then show up as ours in leak checks.
    }
    SdlPresenter(const SdlPresenter&) = delete;
    SdlPresenter& operator=(const SdlPresenter&) = delete;

    bool windowed() const override { return true; }

    void show(const SurfaceView& picture, const std::vector<std::string>& status) override {
        compose(picture, status, status_lines_);
        // The texture is kept between calls and replaced only when the composed size changes. If
        // creating it fails, this picture is not displayed, and the null texture makes the next
        // call try again.
        if (!texture_ || tex_w_ != composed_width_ || tex_h_ != composed_height_) {
            if (texture_)
                SDL_DestroyTexture(texture_);
            texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  composed_width_, composed_height_);
            tex_w_ = composed_width_;
            tex_h_ = composed_height_;
            if (!texture_)
                return;
        }
        SDL_UpdateTexture(texture_, nullptr, composed_.data(), composed_width_ * 4);
        SDL_RenderClear(renderer_);
        // Drawn at its own size from the top left corner: a larger window shows cleared background
        // around it and a smaller one cuts it off.
        SDL_Rect dst{0, 0, composed_width_, composed_height_};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        SDL_RenderPresent(renderer_);
    }

    // Empties SDL's queue and returns at once, with an empty list when nothing happened.
    std::vector<InputEvent> poll_events() override {
        std::vector<InputEvent> events;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                // SDL normally reports both a close and a quit when the last window is closed, so
                // one click can yield two of these default events.
                events.push_back({});
            } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
                events.push_back({});
            } else if (e.type == SDL_WINDOWEVENT &&
                       e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                InputEvent r;
                r.kind = InputEvent::Kind::Resized;
                r.width = e.window.data1;
                // Reports the room left for the picture, without the status strip, and at least 1
                // however small the window gets.
                r.height = std::max(1, e.window.data2 - status_lines_ * kStatusLineHeight);
                // Auto-repeat is filtered out in the next branch, so holding a key gives one
                // KeyDown and, on release, one KeyUp.
                events.push_back(r);
            } else if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && !e.key.repeat) {
                InputEvent k;
                k.kind =
                    e.type == SDL_KEYDOWN ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp;
                k.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
                // The keycode ignores Shift, so Shift+A arrives as 'a' with shift set; telling the
                // two apart is left to the receiver.
                SDL_Keycode sym = e.key.keysym.sym;
                switch (sym) {
                    case SDLK_UP:
                        k.key = Key::Up;
                        break;
                    case SDLK_DOWN:
                        k.key = Key::Down;
                        break;
                    case SDLK_LEFT:
                        k.key = Key::Left;
                        break;
                    case SDLK_RIGHT:
                        k.key = Key::Right;
                        break;
                    case SDLK_PAGEUP:
                        k.key = Key::PageUp;
                        break;
                    case SDLK_PAGEDOWN:
                        k.key = Key::PageDown;
                        break;
                    case SDLK_ESCAPE:
                        k.key = Key::Escape;
                        break;
                    case SDLK_KP_PLUS:
                        k.key = Key::Char;
                        k.ch = '+';
                        break;
                    case SDLK_KP_MINUS:
                        k.key = Key::Char;
                        k.ch = '-';
                        break;
                    default:
                        // SDL numbers F1 to F12 consecutively, so F5 gives 4 + 1 = 5. Keys
                        // matching neither range are still passed on, with the key field left at
                        // its default.
                        if (sym >= SDLK_F1 && sym <= SDLK_F12) {
                            k.key = Key::Function;
                            k.function = static_cast<int>(sym - SDLK_F1) + 1;
                        } else if (sym >= 32 && sym < 127) {
                            k.key = Key::Char;
                            k.ch = static_cast<char>(sym);
                        }
                }
                events.push_back(k);
            }
        }
        return events;
    }

  private:
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
    int status_lines_;
};

// A variable that is set but empty counts as no display.
bool display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

}  // namespace

// Always returns a usable presenter. If why is given, it receives the reason for going without a
// window, or is cleared when one was opened. Each failure first undoes the SDL steps already
// taken.
std::unique_ptr<Presenter> open_presenter(const PresenterOptions& options, std::string* why) {
    auto headless = [&](std::string reason) -> std::unique_ptr<Presenter> {
        if (why)
            *why = std::move(reason);
        return std::make_unique<HeadlessPresenter>(options.status_lines);
    };
    if (options.headless)
        return headless("headless by request");
    if (!display_named())
        return headless("no display (DISPLAY is not set)");
    // Hints have to be set before the video subsystem starts, or SDL will already have installed
    // its handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays ours
    // SDL by default asks an X11 window manager to suspend compositing for its window; "0" stops
    // that request.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return headless(std::string("no window: ") + SDL_GetError());
    }
    const int h = options.height + options.status_lines * kStatusLineHeight;
    SDL_Window* window =
        SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         options.width, h, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        // The message is copied first because the clean-up calls may replace SDL's error text.
        std::string err = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return headless("no window: " + err);
    }
    // Index -1 lets SDL choose a driver; the software renderer is tried only if that fails.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        std::string err = SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return headless("no renderer: " + err);
    }
    if (why)
        why->clear();
    return std::make_unique<SdlPresenter>(window, renderer, options.status_lines);
}

}  // namespace tarn::front

namespace tarn::front {
// Mixes sampled bytes by xor and multiply, so their order matters as well as their values. Equal
// digests do not prove equal pictures, and a surface without pixels gives the bare starting value.
std::uint64_t surface_digest(const SurfaceView& s) {
    std::uint64_t h = 1469598103934665603ULL;
    if (!s.pixels)
        return h;
    // Only pixel bytes count, because padding up to the pitch may hold anything. A row of 352
    // pixels at 16 bits is 704 bytes and contributes 88 samples.
    const int row_bytes = s.width * (s.bits_per_pixel / 8);
    for (int y = 0; y < s.height; ++y) {
        const std::uint8_t* row = s.pixels + static_cast<std::ptrdiff_t>(y) * s.pitch;
        // Every 8th byte is plenty to see a new picture and keeps this cheap.
        for (int x = 0; x < row_bytes; x += 8)
            h = (h ^ row[x]) * 1099511628211ULL;
    }
    return h;
}
}  // namespace tarn::front
