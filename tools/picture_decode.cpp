/*
 * Recognises what kind of recording a path names and feeds its pictures, one by one, to the
 * caller's callback. MPEG files go through a C file stream and the decoder's input functions;
 * movies are first indexed into samples, and each sample is then decoded as a JPEG. Both routes
 * decode into one reused frame buffer and copy the result out with to_picture, while a bitmap
 * counts as a recording of one picture. A false return from the callback ends either decoding loop
 * early.
 */
#include "picture_decode.h"

#include "byte_source.h"
#include "movie_reader.h"
#include "recording_kind.h"

#if defined(TARN_HAVE_TARNVID)
#include "decoder/mpeg_api.h"
#endif
#if defined(TARN_HAVE_TARNPIC)
#include "tarnpic/jpeg_api.h"
#endif

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarn::front {
namespace {

constexpr int kMaxWidth = 352;
constexpr int kMaxHeight = 288;
constexpr std::size_t kFrameBytes = kMaxWidth * kMaxHeight * 3;

// The output mode the video control uses: 3-byte pixels at full size.
constexpr int kOutputMode = 23;

// Takes the rows as tightly packed from the start of rgb, which must hold kFrameBytes: a 176x144
// picture copies 76032 of its 304128 bytes. The size limits keep that copy inside the buffer, so
// raising them means enlarging kFrameBytes too. Unused when neither decoder is built in.
[[maybe_unused]] RgbPicture to_picture(const std::vector<std::uint8_t>& rgb, int width,
                                       int height) {
    if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight) {
        throw std::runtime_error("the decoder handed out an impossible picture size");
    }
    RgbPicture p;
    p.width = width;
    p.height = height;
    p.bgr.assign(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(width) * height * 3);
    return p;
}

#if defined(TARN_HAVE_TARNVID)
// Input functions over a standard file stream for the decoder.
int file_get_byte(void* ctx) {
    int c = std::fgetc(static_cast<std::FILE*>(ctx));
    return c == EOF ? -1 : c;
}
int file_read(void* buffer, int size, int count, void* ctx) {
    // A negative value would turn into a huge size_t in the casts below. The result counts whole
    // items, as fread does, not bytes.
    if (size <= 0 || count <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, static_cast<std::size_t>(size),
                                       static_cast<std::size_t>(count),
                                       static_cast<std::FILE*>(ctx)));
}
int file_seek(void* ctx, int offset, int whence) {
    return std::fseek(static_cast<std::FILE*>(ctx), offset, whence);
}

// The stream is set up in two stages, mpeg_init and mpeg_file_init, and taken down in reverse.
// When the second stage fails, only the first is undone.
long decode_mpeg(const std::string& path, std::uint64_t file_size,
                 const std::function<bool(const RgbPicture&)>& picture) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        throw std::runtime_error("cannot open " + path);
    DecoderStream* stream = mpeg_init(file_get_byte, file_read, file_seek, 24);
    if (!stream)
        throw std::runtime_error("the MPEG decoder could not start");
    DecodeSettings settings{};
    settings.output_mode = kOutputMode;
    std::vector<std::uint8_t> rgb(kFrameBytes);
    long count = 0;
    if (mpeg_file_init(stream, file_get_byte, file_read, file_seek, f.get(), &settings) != 0) {
        mpeg_exit(stream);
        throw std::runtime_error(path + ": does not start with an MPEG-1 sequence header");
    }
    // Every picture takes at least a start code, which bounds the loop even
    // if a damaged file kept the decoder handing out pictures.
    const long most = static_cast<long>(file_size / 4) + 1;
    int width = 0, height = 0;
    try {
        while (count < most &&
               mpeg_file_decode(stream, &settings, &width, &height, rgb.data()) == 0) {
            // Counted before the callback runs, so the picture that makes it stop is included in
            // the result.
            ++count;
            if (!picture(to_picture(rgb, width, height)))
                break;
        }
    } catch (...) {
        // to_picture and the callback can both throw. The decoder is shut down here while its FILE
        // is still open, since f closes only when the function is left.
        mpeg_file_exit(stream);
        mpeg_exit(stream);
        throw;
    }
    mpeg_file_exit(stream);
    mpeg_exit(stream);
    return count;
}
#endif

#if defined(TARN_HAVE_TARNPIC)
// A borrowed view of one compressed picture, handed to the JPEG library as the source pointer that
// sample_data reads back.
struct Sample {
    const std::uint8_t* data;
    int size;
};
int sample_data(const std::uint8_t** data, void* source) {
    auto* s = static_cast<Sample*>(source);
    *data = s->data;
    return s->size;
}

// A sample that cannot be read ends the whole run with an error, but one that fails to decode is
// only skipped and left out of the count. An empty movie returns 0 without an error.
long decode_movie(const std::string& path, FileSource& src,
                  const std::function<bool(const RgbPicture&)>& picture) {
    MovieInfo movie = read_movie_or_recover(src);
    TarnpicHandle handle = jpeg_init(nullptr, nullptr, nullptr, sample_data);
    if (!handle)
        throw std::runtime_error("the JPEG library could not start");
    std::vector<std::uint8_t> rgb(kFrameBytes), bytes;
    long count = 0, skipped = 0;
    for (const MovieSample& s : movie.samples) {
        bytes.resize(s.size);
        if (!src.read_at(s.offset, bytes.data(), bytes.size())) {
            throw std::runtime_error(path + ": cannot read picture " + std::to_string(count + 1));
        }
        // Points into bytes, so it is good only until the next round resizes that buffer.
        Sample sample{bytes.data(), static_cast<int>(bytes.size())};
        std::int32_t width = 0, height = 0;
        if (jpeg_decode(handle, &sample, nullptr, &width, &height, rgb.data()) != TARNPIC_OK) {
            ++skipped;
            continue;
        }
        ++count;
        if (!picture(to_picture(rgb, width, height)))
            break;
    }
    // Decoding nothing is an error only if there was something to decode; a single good picture is
    // enough to succeed.
    if (count == 0 && skipped > 0) {
        throw std::runtime_error(path + ": none of its " + std::to_string(skipped) +
                                 " pictures could be decoded");
    }
    return count;
}
#endif

}  // namespace

long decode_recording(const std::string& path,
                      const std::function<bool(const RgbPicture&)>& picture) {
    FileSource src(path);
    switch (sniff_recording(src)) {
        case RecordingKind::Mpeg:
#if defined(TARN_HAVE_TARNVID)
            // The decoder opens the path a second time for itself; src supplies only the size,
            // from which the loop's upper bound is worked out.
            return decode_mpeg(path, src.size(), picture);
#else
            throw std::runtime_error("this build has no MPEG decoder (decoder/ is not built)");
#endif
        case RecordingKind::Movie:
#if defined(TARN_HAVE_TARNPIC)
            return decode_movie(path, src, picture);
#else
            throw std::runtime_error("this build has no JPEG library (tarnpic/ is not built)");
#endif
        case RecordingKind::Bitmap:
            // There is nothing left to stop after one picture, so the callback's answer is
            // ignored.
            picture(read_bmp(path));
            return 1;
        case RecordingKind::Unknown:
            break;
    }
    throw std::runtime_error(path + ": not a movie or MPEG recording");
}

}  // namespace tarn::front
