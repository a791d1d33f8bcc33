/*
 * Supplies the picture tests with their material: JPEGs made by ffmpeg or TurboJPEG, a reference
 * decode, a movie built byte by byte, and callbacks that serve bytes from memory. The movie
 * builder appends to one growing buffer through a small big-endian writer, so atoms come out in
 * call order and their sizes are worked out beforehand. Two helpers then find and overwrite fields
 * in the finished bytes, which lets a test spoil one header at a time. A failed ffmpeg run or
 * compression gives empty bytes, while a failed atom search throws.
 */
#include "fixtures.h"

#include "support/tool_command.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tarnpic::test {
namespace {

using tarn::testing::tool_command;

// Writes big-endian fields to the end of a buffer it refers to but does not own. Nothing is
// patched afterwards, so a size given to header must already count its own 8 bytes and the atom's
// whole contents.
class Appender {
  public:
    explicit Appender(Bytes& out) : out_(out) {}
    void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void type(const char* t) {
        for (int i = 0; i < 4; ++i) {
            u8(static_cast<std::uint8_t>(t[i]));
        }
    }
    void zeros(int n) {
        for (int i = 0; i < n; ++i) {
            u8(0);
        }
    }
    void header(std::uint32_t size, const char* t) {
        u32(size);
        type(t);
    }
    // A length byte, the text, then zeros up to total bytes: the 25 characters of the video
    // handler's name in a 32-byte field get 6 zeros. Text longer than total - 1 would push the
    // atom past its stated size.
    void counted(const char* text, int total) {
        const int n = static_cast<int>(std::strlen(text));
        u8(static_cast<std::uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            u8(static_cast<std::uint8_t>(text[i]));
        }
        zeros(total - 1 - n);
    }
    void matrix() {
        for (std::uint32_t v : {0x00010000U, 0U, 0U, 0U, 0x00010000U, 0U, 0U, 0U, 0x40000000U}) {
            u32(v);
        }
    }

  private:
    Bytes& out_;
};

}  // namespace

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The exit code is not looked at, so text printed before a failure is still returned.
std::string tool_output(const std::string& tool, const std::vector<std::string>& args) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(tool_command(tool, args).c_str(), "r"),
                                               pclose);
    if (!pipe) {
        return {};
    }
    std::string out;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
        out += chunk.data();
    }
    return out;
}

Bytes ffmpeg_jpeg(int width, int height, const std::string& pixel_format, const TempDir& dir) {
    const auto output = dir.path() / ("picture-" + pixel_format + ".jpg");
    std::vector<std::string> args = {
        "-f",        "lavfi",
        "-i",        "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height),
        "-frames:v", "1",
        "-pix_fmt",  pixel_format,
        "-q:v",      "3"};
    args.push_back(output.string());
    if (!run_tool("ffmpeg", args)) {
        return {};
    }
    return read_file(output);
}

// Blue follows x, green follows y and red is a checkerboard of 8-pixel squares; the seed shifts
// blue and green. At x 40, y 0, seed 1, blue is 320 & 0xFF = 64, green 80 and red 230, since 5 + 0
// is odd.
Bytes turbojpeg_picture(int width, int height, int seed, bool progressive) {
    Bytes bgr(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>((x * 7 + seed * 40) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y * 5 + seed * 80) & 0xFF);
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) != 0 ? 230 : 20);
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    Bytes out;
    // Given a null buffer, TurboJPEG allocates one itself, so the bytes are copied out before
    // tjFree releases it.
    if (tjCompress2(tj, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_420,
                    90, progressive ? TJFLAG_PROGRESSIVE : 0) == 0) {
        out.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

Reference turbojpeg_decode(const Bytes& jpeg, int width, int height) {
    Reference ref;
    tjhandle tj = tjInitDecompress();
    ref.bgr.resize(static_cast<std::size_t>(width) * height * 3);
    ref.ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), ref.bgr.data(), width, width * 3, height,
                           TJPF_BGR, 0) == 0;
    ref.width = width;
    ref.height = height;
    tjDestroy(tj);
    return ref;
}

// The stated sizes are sums of what follows: 'moov' is 8 + 108 + (580 + 8n) + 24 = 720 + 8n, where
// 8n is the 4 bytes per picture in each of 'stsz' and 'stco'. A field added anywhere means raising
// the size of its atom and of all the atoms around it.
Bytes kit_movie(const std::vector<Bytes>& pictures) {
    const auto n = static_cast<std::uint32_t>(pictures.size());
    std::uint32_t total = 0;
    for (const auto& p : pictures) {
        total += static_cast<std::uint32_t>(p.size());
    }
    Bytes file;
    Appender a(file);
    a.header(8 + total, "mdat");
    for (const auto& p : pictures) {
        file.insert(file.end(), p.begin(), p.end());
    }
    const std::uint32_t t = 0;
    a.header(720 + 8 * n, "moov");
    a.header(108, "mvhd");
    a.u32(0);
    a.u32(t);
    a.u32(t);
    a.u32(15);
    a.u32(n);
    a.u32(0x00010000);
    a.u16(0x00FF);
    a.zeros(10);
    a.matrix();
    a.zeros(24);
    a.u32(2);

    a.header(580 + 8 * n, "trak");
    a.header(92, "tkhd");
    a.u32(0x000000FF);
    a.u32(t);
    a.u32(t);
    a.u32(1);
    a.zeros(4);
    a.u32(n);
    a.zeros(8);
    a.zeros(8);  // layer, alternate group, volume, reserved
    a.matrix();
    a.u32(0x01600000);
    a.u32(0x00F00000);
    a.header(36, "edts");
    a.header(28, "elst");
    a.u32(0);
    a.u32(1);
    a.u32(n);
    a.u32(0);
    a.u32(0x00010000);

    a.header(444 + 8 * n, "mdia");
    a.header(32, "mdhd");
    a.u32(0);
    a.u32(t);
    a.u32(t);
    a.u32(15);
    a.u32(n);
    a.u32(0);
    a.header(64, "hdlr");
    a.u32(0);
    a.type("mhlr");
    a.type("vide");
    a.type("appl");
    a.u32(0);
    a.u32(0x0001001F);
    a.counted("Apple Video Media Handler", 32);

    a.header(340 + 8 * n, "minf");
    a.header(16, "vmhd");
    a.u32(0x000001);
    a.u16(0x0040);
    a.u16(0x8000);
    a.header(64, "hdlr");
    a.u32(0);
    a.type("dhlr");
    a.type("alis");
    a.type("appl");
    a.u32(0);
    a.u32(0x00010023);
    a.counted("Apple Alias Data Handler", 32);
    a.header(36, "dinf");
    a.header(28, "dref");
    a.u32(0);
    a.u32(1);
    a.header(12, "alis");
    a.u32(0x000001);

    a.header(216 + 8 * n, "stbl");
    a.header(120, "stsd");
    a.u32(0);
    a.u32(1);
    a.header(104, "jpeg");
    a.zeros(6);
    a.u16(1);
    a.u16(0);
    a.u16(0x0066);
    a.type("appl");
    a.u32(0);
    a.u32(0x00000200);
    a.u16(352);
    a.u16(240);
    a.u32(0x00480000);
    a.u32(0x00480000);
    a.u32(0);
    a.u16(1);
    a.counted("Photo - JPEG", 32);
    a.u16(24);
    a.u16(0xFFFF);
    a.zeros(2);
    a.header(12, "prjp");
    a.u32(2);
    a.zeros(4);
    a.header(24, "stts");
    a.u32(0);
    a.u32(1);
    a.u32(n);
    a.u32(1);
    // One run that puts one picture in each chunk, which is why 'stco' below needs n offsets, one
    // per picture.
    a.header(28, "stsc");
    a.u32(0);
    a.u32(1);
    a.u32(1);
    a.u32(1);
    a.u32(1);
    a.header(20 + 4 * n, "stsz");
    a.u32(0);
    a.u32(0);
    a.u32(n);
    for (const auto& p : pictures) {
        a.u32(static_cast<std::uint32_t>(p.size()));
    }
    a.header(16 + 4 * n, "stco");
    a.u32(0);
    a.u32(n);
    // Offsets count from the start of the file, and the first picture follows the 8-byte 'mdat'
    // header: sizes 100 and 50 give offsets 8 and 108.
    std::uint32_t offset = 8;
    for (const auto& p : pictures) {
        a.u32(offset);
        offset += static_cast<std::uint32_t>(p.size());
    }
    a.header(24, "udta");
    a.header(12, "WLOC");
    a.u16(91);
    a.u16(32);
    a.zeros(4);
    return file;
}

// A plain byte scan for the four letters, with no walk through nested atoms. The size field sits 4
// bytes before them, so letters at 4 mean an atom at 0, and the scan cannot start lower.
std::size_t atom_offset(const Bytes& file, const char* type, std::size_t from) {
    for (std::size_t i = std::max<std::size_t>(from, 4); i + 4 <= file.size(); ++i) {
        if (std::memcmp(&file[i], type, 4) == 0) {
            return i - 4;
        }
    }
    throw std::runtime_error(std::string("no atom ") + type);
}

void put_be32(Bytes& file, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file.at(offset + static_cast<std::size_t>(i)) =
            static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

int memory_get_byte(void* file) {
    auto* f = static_cast<MemoryFile*>(file);
    if (f->position < 0 || static_cast<std::size_t>(f->position) >= f->data.size()) {
        return -1;
    }
    return f->data[static_cast<std::size_t>(f->position++)];
}

// Copies whole items only: with 10 bytes left, 3 items of 4 bytes yield 2, and the position moves
// on by 8.
int memory_read(void* buffer, int size, int count, void* file) {
    auto* f = static_cast<MemoryFile*>(file);
    if (size <= 0 || count <= 0 || f->position < 0) {
        return 0;
    }
    // A seek may leave the position past the end; the min then makes this 0 instead of letting the
    // unsigned subtraction wrap.
    const auto left =
        f->data.size() - std::min(f->data.size(), static_cast<std::size_t>(f->position));
    const std::size_t items =
        std::min(left / static_cast<std::size_t>(size), static_cast<std::size_t>(count));
    if (items == 0) {
        return 0;
    }
    std::memcpy(buffer, f->data.data() + f->position, items * static_cast<std::size_t>(size));
    f->position += static_cast<long>(items * static_cast<std::size_t>(size));
    return static_cast<int>(items);
}

// Returns the new position, not fseek's 0, and does not clamp it; the two readers check it
// instead.
int memory_seek(void* file, int offset, int origin) {
    auto* f = static_cast<MemoryFile*>(file);
    const long base = origin == 2   ? static_cast<long>(f->data.size())
                      : origin == 1 ? f->position
                                    : 0;
    f->position = base + offset;
    return static_cast<int>(f->position);
}

// The pointer leads into the frame's own vector, so it holds until that data is changed or
// destroyed.
int live_get_data(const std::uint8_t** data, void* frame) {
    auto* f = static_cast<LiveFrame*>(frame);
    *data = f->data.data();
    return static_cast<int>(f->data.size());
}

}  // namespace tarnpic::test
