#include "tarnpic/picture_decoder.h"

#include <turbojpeg.h>

#include "tarnpic/jpeg_api.h"

namespace tarnpic {
namespace {

// TurboJPEG handles are not safe to share between threads, but they are
// reusable; one per thread serves every handle of this library on it.
class ThreadDecompressor {
  public:
    ThreadDecompressor() : handle_(tjInitDecompress()) {}
    ~ThreadDecompressor() {
        if (handle_ != nullptr) {
            tjDestroy(handle_);
        }
    }
    ThreadDecompressor(const ThreadDecompressor&) = delete;
    ThreadDecompressor& operator=(const ThreadDecompressor&) = delete;
    tjhandle get() {
        if (handle_ == nullptr) {
            handle_ = tjInitDecompress();
        }
        return handle_;
    }
    // After some header errors TurboJPEG refuses every later picture on the
    // same handle, so a failure starts the next decode on a fresh one.
    void discard() {
        if (handle_ != nullptr) {
            tjDestroy(handle_);
            handle_ = nullptr;
        }
    }

  private:
    tjhandle handle_;
};

ThreadDecompressor& thread_decompressor() {
    thread_local ThreadDecompressor decompressor;
    return decompressor;
}

DecodedPicture failed(int result) {
    thread_decompressor().discard();
    DecodedPicture picture;
    picture.result = result;
    return picture;
}

// The largest factor of at most 1 that brings the picture within the limits.
bool fitting_scale(int width, int height, tjscalingfactor& chosen) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    bool found = false;
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom || TJSCALED(width, f) > TARNPIC_MAX_WIDTH ||
            TJSCALED(height, f) > TARNPIC_MAX_HEIGHT) {
            continue;
        }
        if (!found || f.num * chosen.denom > chosen.num * f.denom) {
            chosen = f;
            found = true;
        }
    }
    return found;
}

}  // namespace

DecodedPicture decode_to_bgr(const std::uint8_t* data, std::size_t size,
                             std::vector<std::uint8_t>& out) {
    if (data == nullptr || size == 0) {
        return failed(TARNPIC_NO_DATA);
    }
    tjhandle tj = thread_decompressor().get();
    if (tj == nullptr) {
        return failed(TARNPIC_OUT_OF_MEMORY);
    }
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colourspace) != 0 ||
        width <= 0 || height <= 0) {
        return failed(TARNPIC_BAD_PICTURE);
    }
    tjscalingfactor scale{1, 1};
    if (!fitting_scale(width, height, scale)) {
        return failed(TARNPIC_TOO_LARGE);
    }
    const int out_width = TJSCALED(width, scale);
    const int out_height = TJSCALED(height, scale);
    out.resize(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height) * 3);
    // Warnings (a premature end, bad data inside a scan) count as failures,
    // and progressive pictures may not spend unbounded time in scans.
    if (tjDecompress2(tj, data, static_cast<unsigned long>(size), out.data(), out_width,
                      out_width * 3, out_height, TJPF_BGR,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        return failed(TARNPIC_BAD_PICTURE);
    }
    DecodedPicture picture;
    picture.result = TARNPIC_OK;
    picture.width = out_width;
    picture.height = out_height;
    return picture;
}

}  // namespace tarnpic
