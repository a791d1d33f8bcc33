/*
 * Produces the picture each simulated camera shows at the moment of the call. The picture number
 * follows from the time since a shared epoch, so no thread or timer is needed to advance it. When
 * the number has changed, a test pattern is rendered with the caption and device time and
 * compressed as JPEG or MPEG-1. The result is cached per camera, so sessions asking for the same
 * picture share one compression.
 */
#include "sim/picture_source.h"

#include <turbojpeg.h>

#include "sim/frame_header.h"

#ifdef TARN_SIM_HAVE_MPEG_ENCODER
#include "sim/encoder/mpeg_encoder.h"
#endif

namespace tarn::sim {

struct PictureSource::CameraState {
    CameraConfig config;
    std::mutex mutex;  // one compression at a time per camera
    std::shared_ptr<const Picture> last;
    // Created on first use while the camera's mutex is held, and released by the PictureSource
    // destructor.
    tjhandle jpeg = nullptr;
};

namespace {

std::vector<std::uint8_t> encode_jpeg(tjhandle& handle, const std::vector<std::uint8_t>& rgb,
                                      int width, int height, int quality) {
    if (handle == nullptr) {
        handle = tjInitCompress();
        if (handle == nullptr) {
            return {};
        }
    }
    // Full-resolution colour: the sharp edges of the colour bars stay clean.
    for (int q = quality; q >= 10; q -= 15) {
        // A null pointer makes TurboJPEG allocate the buffer, which must go back through tjFree on
        // each path.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, q,
                        0) != 0) {
            tjFree(out);
            return {};
        }
        std::vector<std::uint8_t> data(out, out + size);
        tjFree(out);
        if (data.size() <= kMaxFrameData) {
            return data;
        }
    }
    return {};
}

#ifdef TARN_SIM_HAVE_MPEG_ENCODER
std::vector<std::uint8_t> encode_mpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                      int quantiser, int fps) {
    Yuv420Picture yuv = rgb_to_yuv420(rgb.data(), width, height);
    // Picture rate codes of MPEG-1: 2 = 24, 3 = 25, 5 = 30 pictures per second.
    int rate_code = fps == 24 ? 2 : (fps == 30 ? 5 : 3);
    // A coarser quantiser shrinks the data: 8 is followed by 12, 16, 20, 24 and 28. An empty
    // result from the encoder also ends the loop and reaches the caller as a failure.
    for (int q = quantiser; q <= 31; q += 4) {
        std::vector<std::uint8_t> data = encode_mpeg1_intra(yuv, q, rate_code);
        if (data.size() <= kMaxFrameData) {
            return data;
        }
    }
    return {};
}
#endif

}  // namespace

PictureSource::PictureSource(const Device& device, std::chrono::steady_clock::time_point epoch)
    : device_(device), epoch_(epoch) {
    // The list is filled only here, which lets current search it without a lock.
    for (const CameraConfig& c : device.cameras()) {
        auto state = std::make_unique<CameraState>();
        state->config = c;
        cameras_.push_back(std::move(state));
    }
}

PictureSource::~PictureSource() {
    for (auto& c : cameras_) {
        if (c->jpeg != nullptr) {
            tjDestroy(c->jpeg);
        }
    }
}

bool PictureSource::can_encode_mpeg() {
#ifdef TARN_SIM_HAVE_MPEG_ENCODER
    return true;
#else
    return false;
#endif
}

std::shared_ptr<const Picture> PictureSource::current(int camera) {
    CameraState* state = nullptr;
    for (auto& c : cameras_) {
        if (c->config.number == camera) {
            state = c.get();
        }
    }
    if (state == nullptr) {
        return nullptr;
    }
    const CameraConfig& cfg = state->config;
    auto elapsed = std::chrono::steady_clock::now() - epoch_;
    // 2.5 seconds at 25 pictures per second gives 2500000 * 25 / 1000000 = 62. A rate below 1
    // counts as 1.
    auto number = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
        std::max(1, cfg.frames_per_second) / 1000000);

    // Held through rendering and compression, so a second caller waits and then finds the finished
    // picture.
    std::lock_guard lock(state->mutex);
    if (state->last && state->last->number == number) {
        return state->last;
    }
    std::vector<std::uint8_t> rgb = render_test_pattern(
        cfg.width, cfg.height, number, device_.caption(camera), format_device_time(device_.now()));
    auto picture = std::make_shared<Picture>();
    picture->number = number;
    if (cfg.kind == PictureKind::jpeg) {
        picture->frame_type = '1';
        picture->data = encode_jpeg(state->jpeg, rgb, cfg.width, cfg.height, cfg.jpeg_quality);
    } else {
        picture->frame_type = '0';
#ifdef TARN_SIM_HAVE_MPEG_ENCODER
        picture->data =
            encode_mpeg(rgb, cfg.width, cfg.height, cfg.mpeg_quantiser, cfg.frames_per_second);
#endif
    }
    // Also taken for MPEG cameras when the encoder is not built in. Nothing is cached, so the next
    // call tries again.
    if (picture->data.empty()) {
        return nullptr;
    }
    // Callers share ownership, so a picture still being sent survives its replacement here.
    state->last = picture;
    return state->last;
}

}  // namespace tarn::sim
