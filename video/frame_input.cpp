/*
 * Offers get, read and seek functions in the style of C stdio over two sources: a frame held in
 * memory and an open file. Each takes its source as an untyped pointer, so the pointer passed must
 * match the function family. The frame functions share the record's position, which carries on
 * from one call to the next.
 */
#include "video/frame_input.h"

#include "video/frame_format.h"

#include <cstring>

namespace video {
namespace {

// Unchecked cast: the pointer must be a live FrameRecord.
FrameRecord& Record(void* p) {
    return *static_cast<FrameRecord*>(p);
}

// The readable length, never more than the record holds.
std::int64_t Readable(const FrameRecord& r) {
    const auto len = static_cast<std::int64_t>(r.header.length);
    const auto room = static_cast<std::int64_t>(r.data.size());
    return len < room ? len : room;
}

}  // namespace

// Hands out the whole buffer, wherever position stands, and does not move it. The pointer is good
// only while the record lives and its data is not resized.
int FrameGetData(const unsigned char** data, void* record) {
    FrameRecord& r = Record(record);
    *data = r.data.data();
    return static_cast<int>(Readable(r));
}

int FrameGetByte(void* record) {
    FrameRecord& r = Record(record);
    // The end is -1, distinct from a data byte FF, which returns 255.
    if (r.position < 0 || r.position >= Readable(r))
        return -1;
    return r.data[static_cast<std::size_t>(r.position++)];
}

int FrameRead(void* dst, int size, int count, void* record) {
    FrameRecord& r = Record(record);
    if (size <= 0 || count <= 0 || r.position < 0)
        return 0;
    const std::int64_t remain = Readable(r) - r.position;
    if (remain <= 0)
        return 0;
    // Whole items only: with 10 bytes left and size 4, two items are copied and the last 2 bytes
    // stay unread.
    std::int64_t items = remain / size;
    if (items > count)
        items = count;
    const std::int64_t bytes = items * size;
    std::memcpy(dst, r.data.data() + r.position, static_cast<std::size_t>(bytes));
    r.position += static_cast<std::int32_t>(bytes);
    return static_cast<int>(items);
}

// Returns the new position, not fseek's zero, and clamps it to the frame. In a frame of 100 bytes,
// origin 2 with offset -10 gives 90, and with offset 20 gives 100.
int FrameSeek(void* record, int offset, int origin) {
    FrameRecord& r = Record(record);
    const std::int64_t length = Readable(r);
    std::int64_t pos = r.position;
    if (origin == 0) {
        pos = offset;
    } else if (origin == 1) {
        pos += offset;
    } else if (origin == 2) {
        pos = length + offset;  // from the end, as for files
    }
    if (pos < 0) {
        r.position = 0;
        return 0;
    }
    if (pos > length)
        pos = length;
    r.position = static_cast<std::int32_t>(pos);
    return r.position;
}

int FileGetByte(void* file) {
    auto* f = static_cast<PlayFile*>(file);
    if (!f || !f->fp)
        return -1;
    const int c = std::fgetc(f->fp);
    return c == EOF ? -1 : c;
}

int FileRead(void* dst, int size, int count, void* file) {
    auto* f = static_cast<PlayFile*>(file);
    if (!f || !f->fp || size <= 0 || count <= 0)
        return 0;
    // Read as single bytes, then counted in whole items: 10 bytes at size 4 return 2, though the
    // file has advanced by all 10.
    const std::size_t got =
        std::fread(dst, 1, static_cast<std::size_t>(size) * static_cast<std::size_t>(count), f->fp);
    return static_cast<int>(got / static_cast<std::size_t>(size));
}

int FileSeek(void* file, int offset, int origin) {
    auto* f = static_cast<PlayFile*>(file);
    if (!f || !f->fp)
        return -1;
    // Any origin other than 1 or 2 counts from the start.
    const int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    std::fseek(f->fp, offset, whence);
    return static_cast<int>(std::ftell(f->fp));
}

}  // namespace video
