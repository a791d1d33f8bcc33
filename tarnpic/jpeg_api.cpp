/*
 * Implements the exported C functions that decode pictures through callbacks the caller
 * registered. A handle from jpeg_init starts out decoding single pictures fetched with get_data.
 * jpeg_file_init reads a movie's index and switches the handle to playback, where each jpeg_decode
 * takes the next sample, until jpeg_file_exit switches it back. Both ways end in the same decode
 * step, and running out of memory there becomes a result code.
 */
#include "tarnpic/jpeg_api.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "tarnpic/handle_table.h"
#include "tarnpic/movie_index.h"
#include "tarnpic/picture_decoder.h"

#define TARNPIC_EXPORT __attribute__((visibility("default")))

namespace tarnpic {
namespace {

// The movie file through the caller's read and seek functions.
class CallbackInput final : public MovieInput {
  public:
    CallbackInput(const HandleState& state, void* file) : state_(state), file_(file) {}

    bool seek_to(std::int64_t position) override {
        // The callback takes an int, so larger positions are refused rather than truncated.
        if (position < 0 || position > INT_MAX) {
            return false;
        }
        // Origin 0 is the start of the file, as in fseek, but the callback must return the new
        // position, not 0 for success.
        return state_.seek(file_, static_cast<int>(position), 0) == position;
    }

    std::int64_t read(std::uint8_t* destination, std::int64_t count) override {
        const int wanted = static_cast<int>(std::min<std::int64_t>(count, INT_MAX));
        const int got = state_.read(destination, 1, wanted, file_);
        // A count that is negative or larger than asked for is treated as nothing read.
        return got > 0 && got <= wanted ? got : 0;
    }

    std::int64_t length() override {
        // Origin 2 is the end of the file. The file is left positioned there, so seek before the
        // next read.
        const int end = state_.seek(file_, 0, 2);
        return end >= 0 ? end : -1;
    }

  private:
    const HandleState& state_;
    void* file_;
};

// Decodes into a per-thread scratch picture and copies it out only on
// success, so a failed decode leaves the caller's outputs untouched.
int decode_and_copy(const std::uint8_t* data, std::size_t size, std::int32_t* width,
                    std::int32_t* height, std::uint8_t* rgb) {
    // One per thread, so concurrent decodes do not share it and its memory can serve the next
    // call.
    thread_local std::vector<std::uint8_t> scratch;
    DecodedPicture picture;
    try {
        picture = decode_to_bgr(data, size, scratch);
    } catch (const std::bad_alloc&) {
        return TARNPIC_OUT_OF_MEMORY;
    }
    if (picture.result != TARNPIC_OK) {
        return picture.result;
    }
    // The interface carries no buffer size: rgb must have room for the whole decoded picture.
    std::copy(scratch.begin(), scratch.end(), rgb);
    *width = picture.width;
    *height = picture.height;
    return TARNPIC_OK;
}

int decode_next_movie_picture(HandleState& state, std::int32_t* width, std::int32_t* height,
                              std::uint8_t* rgb) {
    Playback& playback = *state.playback;
    if (playback.next >= playback.samples.size()) {
        return TARNPIC_END_OF_MOVIE;
    }
    // A picture that cannot be read or decoded is passed over, so playback
    // moves on instead of stopping at it.
    const MovieSample sample = playback.samples[playback.next++];
    CallbackInput input(state, playback.file);
    // Set beforehand because the empty catch below leaves it as the result.
    int result = TARNPIC_OUT_OF_MEMORY;
    try {
        result = read_sample(input, sample, playback.picture);
    } catch (const std::bad_alloc&) {
    }
    if (result != TARNPIC_OK) {
        return result;
    }
    return decode_and_copy(playback.picture.data(), playback.picture.size(), width, height, rgb);
}

}  // namespace
}  // namespace tarnpic

using tarnpic::HandleState;
using tarnpic::HandleTable;

extern "C" {

TARNPIC_EXPORT TarnpicHandle jpeg_init(TarnpicGetByte get_byte, TarnpicRead read, TarnpicSeek seek,
                                       TarnpicGetData get_data) {
    // Callbacks are stored unchecked: jpeg_decode checks get_data and jpeg_file_init checks read
    // and seek, so a handle may be set up for just one of the two uses.
    HandleState state;
    state.get_byte = get_byte;
    state.read = read;
    state.seek = seek;
    state.get_data = get_data;
    return HandleTable::instance().add(std::move(state));
}

TARNPIC_EXPORT int jpeg_decode(TarnpicHandle handle, void* source,
                               const struct DecodeSettings* /*settings*/, int32_t* width,
                               int32_t* height, uint8_t* rgb) {
    HandleState* state = HandleTable::instance().find(handle);
    if (state == nullptr || width == nullptr || height == nullptr || rgb == nullptr) {
        return TARNPIC_BAD_ARGUMENT;
    }
    // During playback `source` is ignored, as the bytes come from the file given to
    // jpeg_file_init.
    if (state->playback) {
        return tarnpic::decode_next_movie_picture(*state, width, height, rgb);
    }
    if (state->get_data == nullptr) {
        return TARNPIC_BAD_ARGUMENT;
    }
    const uint8_t* data = nullptr;
    const int size = state->get_data(&data, source);
    if (data == nullptr || size <= 0) {
        return TARNPIC_NO_DATA;
    }
    return tarnpic::decode_and_copy(data, static_cast<std::size_t>(size), width, height, rgb);
}

TARNPIC_EXPORT int jpeg_file_init(TarnpicHandle handle, void* file) {
    HandleState* state = HandleTable::instance().find(handle);
    if (state == nullptr || state->read == nullptr || state->seek == nullptr) {
        return TARNPIC_BAD_ARGUMENT;
    }
    // The old playback goes first, so after a failed call the handle has no movie and jpeg_decode
    // uses get_data again.
    state->playback.reset();
    try {
        tarnpic::CallbackInput input(*state, file);
        tarnpic::MovieIndex index = tarnpic::read_movie_index(input);
        if (index.result != TARNPIC_OK) {
            return index.result;
        }
        auto playback = std::make_unique<tarnpic::Playback>();
        playback->file = file;
        playback->samples = std::move(index.samples);
        state->playback = std::move(playback);
    } catch (const std::bad_alloc&) {
        return TARNPIC_OUT_OF_MEMORY;
    }
    return TARNPIC_OK;
}

TARNPIC_EXPORT int jpeg_file_exit(TarnpicHandle handle) {
    HandleState* state = HandleTable::instance().find(handle);
    if (state == nullptr) {
        return TARNPIC_BAD_ARGUMENT;
    }
    // Frees the sample list and picture buffer but does not close the file. Without a movie this
    // does nothing and still succeeds.
    state->playback.reset();
    return TARNPIC_OK;
}

}  // extern "C"
