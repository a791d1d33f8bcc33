// The input functions the control hands to the decoders: over one received
// frame held in memory, or over the file being played back.
#pragma once

#include <cstdint>
#include <cstdio>

namespace video {

// Frame-record functions; the context is a FrameRecord*.
int FrameGetData(const unsigned char** data, void* record);
int FrameGetByte(void* record);
int FrameRead(void* dst, int size, int count, void* record);
int FrameSeek(void* record, int offset, int origin);

// The played file; the context is a PlayFile*.
struct PlayFile {
    std::FILE* fp = nullptr;
};
int FileGetByte(void* file);
int FileRead(void* dst, int size, int count, void* file);
int FileSeek(void* file, int offset, int origin);

}  // namespace video
