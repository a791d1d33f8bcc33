// What the frame reader needs of the frame connection: a buffered byte
// stream. The socket-backed reader is one implementation; tests and fuzzers
// feed bytes from memory split at any offset.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace video {

// A socket error on the frame connection (the framework's file error).
class FrameSourceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Delivers n bytes, waiting for them; fewer only when the stream ended.
    virtual std::size_t Read(void* dst, std::size_t n) = 0;
    // Delivers what one receive gives, at most n bytes: at least one, or 0
    // when the stream ended.
    virtual std::size_t ReadSome(void* dst, std::size_t n) = 0;
    // True when every byte already received has been consumed.
    virtual bool IsBufferEmpty() const = 0;
};

}  // namespace video
