// Shows a control's window surface: in a real window (SDL2) where a display
// exists, otherwise headless, keeping the composed picture in memory so it
// can be written to a file. The picture area is the control's client area;
// status lines are drawn in a strip below it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::front {

// One window surface as the drawing layer holds it: rows top-down, depth
// 16 (5-6-5), 24 (blue, green, red bytes) or 32 (blue, green, red, unused).
struct SurfaceView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes per row
    int bits_per_pixel = 32;
};

enum class Key { Other, Up, Down, Left, Right, PageUp, PageDown, Escape, Function, Char };

struct InputEvent {
    enum class Kind { KeyDown, KeyUp, Quit, Resized };
    Kind kind = Kind::Quit;
    Key key = Key::Other;
    char ch = 0;       // Key::Char: the unshifted character, lower case
    int function = 0;  // Key::Function: 1 for F1 ...
    bool shift = false;
    int width = 0;  // Resized: the new picture area
    int height = 0;
};

constexpr int kStatusLineHeight = 11;

class Presenter {
  public:
    virtual ~Presenter() = default;
    virtual bool windowed() const = 0;
    // Composes the picture and the status lines and shows them.
    virtual void show(const SurfaceView& picture, const std::vector<std::string>& status) = 0;
    virtual std::vector<InputEvent> poll_events() = 0;

    // The last composed picture, 0x00RRGGBB per pixel, rows top-down.
    const std::vector<std::uint32_t>& composed() const { return composed_; }
    int composed_width() const { return composed_width_; }
    int composed_height() const { return composed_height_; }
    // Writes the last composed picture as a 24-bit bitmap.
    void save(const std::string& path) const;

  protected:
    void compose(const SurfaceView& picture, const std::vector<std::string>& status,
                 int status_lines);

    std::vector<std::uint32_t> composed_;
    int composed_width_ = 0;
    int composed_height_ = 0;
};

struct PresenterOptions {
    std::string title = "tarn";
    int width = 352;
    int height = 288;
    int status_lines = 2;
    bool headless = false;  // never try a window
};

// Opens a window when asked for one and a display answers; otherwise a
// headless presenter. why, when given, says why it is headless.
std::unique_ptr<Presenter> open_presenter(const PresenterOptions& options,
                                          std::string* why = nullptr);

// Converts one surface to 0x00RRGGBB pixels (exposed for tests).
std::vector<std::uint32_t> surface_to_xrgb(const SurfaceView& picture);

}  // namespace tarn::front

namespace tarn::front {
// A cheap fingerprint of a surface's pixels, to notice new pictures.
std::uint64_t surface_digest(const SurfaceView& picture);
}  // namespace tarn::front
