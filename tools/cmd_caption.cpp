// `tarn caption HOST CAMERA [TEXT]`: reads or sets a camera's caption.
#include <stdexcept>

#include "device_session.h"
#include "progress.h"
#include "subcommand.h"

namespace {
using namespace tarn::front;
constexpr std::size_t kCaptionLength = 11;  // what the device's caption field holds
}  // namespace

static tarn::cli::Runner setup_caption(CLI::App& sub) {
    static DeviceTarget target;
    static int camera = 1;
    static std::string text;
    // Tells a TEXT that was left out from one given as an empty string, which the text alone could
    // not show.
    static bool have_text = false;
    add_device_options(sub, target);
    sub.add_option("CAMERA", camera, "Camera number")->required();
    sub.add_option("TEXT", text,
                   "New caption (the device keeps 11 characters); left out, the "
                   "caption is read")
        ->each([](const std::string&) { have_text = true; });
    return [] {
        std::string reported;
        bool refused = false;
        with_device_control(target, [&](Container&, DeviceControl& device) {
            // The caption is read back in the same session, so the command prints what the control
            // reports and not what was typed. A refusal is only noted here and thrown once the
            // session call has returned.
            if (have_text)
                refused = !device.set_caption(camera, text);
            if (!refused)
                reported = device.caption(camera);
        });
        if (refused)
            throw std::runtime_error(
                "the control refused the caption (a line break cannot be sent)");
        // This only informs: the whole text has already been passed on. size() counts bytes, so an
        // accented UTF-8 letter counts as two.
        if (have_text && text.size() > kCaptionLength) {
            say("note: the device keeps the first " + std::to_string(kCaptionLength) +
                " characters");
        }
        say("camera " + std::to_string(camera) + " caption: \"" + reported + "\"");
        return 0;
    };
}

TARN_SUBCOMMAND(caption, "Read a camera's caption, or set it", setup_caption);
