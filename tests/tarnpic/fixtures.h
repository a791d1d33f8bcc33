#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_command.h"

namespace tarnpic::test {

using Bytes = std::vector<std::uint8_t>;

using tarn::testing::TempDir;

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// Runs a tool with the given arguments (each quoted); true when it exits 0.
using tarn::testing::run_tool;
// What ffprobe prints for the arguments (each quoted), or empty on failure.
std::string tool_output(const std::string& tool, const std::vector<std::string>& args);

// A JPEG of ffmpeg's own test picture; pixel_format yuvj420p, yuvj444p, gray ...
Bytes ffmpeg_jpeg(int width, int height, const std::string& pixel_format, const TempDir& dir);

// A JPEG made by TurboJPEG from a synthetic pattern (4:2:0, quality 90).
Bytes turbojpeg_picture(int width, int height, int seed, bool progressive = false);

struct Reference {
    bool ok = false;
    int width = 0, height = 0;
    Bytes bgr;
};
// TurboJPEG's own decode to blue-green-red at width x height (scaled when smaller).
Reference turbojpeg_decode(const Bytes& jpeg, int width, int height);

// A movie laid out exactly as the kit's movie writer lays it out: 'mdat' with
// the pictures, then the 720 + 8N byte movie atom.
Bytes kit_movie(const std::vector<Bytes>& pictures);

// The offset of the first atom of the given type (its size field) at or after from.
std::size_t atom_offset(const Bytes& file, const char* type, std::size_t from = 0);
void put_be32(Bytes& file, std::size_t offset, std::uint32_t value);

// An in-memory file with the video control's file function contracts.
struct MemoryFile {
    Bytes data;
    long position = 0;
};
int memory_get_byte(void* file);
int memory_read(void* buffer, int size, int count, void* file);
int memory_seek(void* file, int offset, int origin);

// A live frame: get-data hands out its bytes.
struct LiveFrame {
    Bytes data;
};
int live_get_data(const std::uint8_t** data, void* frame);

}  // namespace tarnpic::test
