/*
 * Builds a QuickTime movie around JPEG pictures whose number is unknown until the recording ends.
 * Open reserves eight bytes, AddFrame appends pictures behind them and notes each size, and Finish
 * appends the movie atom, then goes back to fill the eight bytes with the media data header. The
 * offsets in the atom come from the noted sizes alone, so the file and m_frameSizes must stay in
 * step.
 */
#include "video/mov_writer.h"

#include <array>
#include <ctime>
#include <new>

namespace video {
namespace {

constexpr std::uint32_t kSecondsFrom1904To1970 = 2082844800u;

// Packs four characters with the first in the top byte, so Tag("moov") is 0x6D6F6F76 and u32 below
// writes it in reading order. The array type admits only literals of four characters.
constexpr std::uint32_t Tag(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

}  // namespace

// Only closes the file: a recording that is to be playable needs Finish first, since the movie
// atom is not written here.
CMovWriter::~CMovWriter() {
    if (m_pFile)
        std::fclose(m_pFile);
}

int CMovWriter::Open(const std::string& baseName) {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    // The name is kept whole: cutting it to a fixed field would write a
    // different file than the one asked for.
    m_strFileName = baseName + ".mov";
    m_frameSizes.clear();
    m_nFrameCount = 0;
    m_pFile = std::fopen(m_strFileName.c_str(), "w+b");
    if (m_pFile) {
        // Each picture is flushed at once anyway, and the movie atom has its
        // own buffer: without stdio's buffer a picture is one write call
        // instead of a full-buffer part and a flushed remainder.
        std::setvbuf(m_pFile, nullptr, _IONBF, 0);
        // Room for the media data header, written last.
        const std::array<std::uint8_t, 8> zero{};
        if (std::fwrite(zero.data(), 1, zero.size(), m_pFile) != zero.size() ||
            std::fflush(m_pFile) != 0) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
        }
    }
    return 1;
}

std::uint16_t CMovWriter::AddFrame(const std::uint8_t* data, std::uint32_t length) {
    const auto len = static_cast<std::uint16_t>(length);
    if (!m_pFile)
        return 0;
    if (len > 0 && std::fwrite(data, 1, len, m_pFile) != len)
        return 0;
    // The size is noted only after the whole picture was accepted, so the tables list no picture
    // whose write failed. An empty picture is noted too, with size 0.
    m_frameSizes.push_back(len);
    ++m_nFrameCount;
    std::fflush(m_pFile);
    return len;
}

// Closes the file and frees the size list whether or not the movie atom could be written. The
// frame count and the name stay readable until the next Open.
void CMovWriter::Finish() {
    if (!m_pFile)
        return;
    WriteMovieAtom();
    std::fflush(m_pFile);
    std::fclose(m_pFile);
    m_pFile = nullptr;
    m_frameSizes.clear();
    m_frameSizes.shrink_to_fit();
}

bool CMovWriter::FlushBuffer() {
    if (m_nBuffered == 0)
        return true;
    const bool ok = std::fwrite(m_outBuf.data(), 1, m_nBuffered, m_pFile) == m_nBuffered &&
                    std::fflush(m_pFile) == 0;
    m_nBuffered = 0;
    return ok;
}

// Copies in pieces and flushes as soon as the buffer is full. With 8190 bytes held, a four-byte
// value adds two, flushes 8192 and leaves two in the emptied buffer.
bool CMovWriter::WriteBuffered(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const std::size_t room = kOutputBufferSize - m_nBuffered;
        const std::size_t n = count < room ? count : room;
        std::copy(p, p + n, m_outBuf.begin() + m_nBuffered);
        m_nBuffered += static_cast<std::uint32_t>(n);
        p += n;
        count -= n;
        if (m_nBuffered == kOutputBufferSize && !FlushBuffer())
            return false;
    }
    return true;
}

bool CMovWriter::WriteMovieAtom() {
    try {
        m_outBuf.assign(kOutputBufferSize, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nBuffered = 0;

    const auto n = static_cast<std::uint32_t>(m_frameSizes.size());
    std::uint32_t t = m_nTime;
    if (!m_bFixedTime) {
        t = static_cast<std::uint32_t>(std::time(nullptr)) + kSecondsFrom1904To1970;
    }

    std::uint32_t sum = 0;
    for (std::uint32_t s : m_frameSizes)
        sum += s;

    // An atom starts with its own total size, so the sizes are summed from the inside outwards
    // before anything is written. Each must equal the bytes written for that atom below, nested
    // atoms included: a new field there needs its size added here. With n pictures the whole comes
    // to 720 + 8n bytes, 736 for two.
    const std::uint32_t stsdSize = 16 + 104;
    const std::uint32_t sttsSize = 24;
    const std::uint32_t stscSize = 28;
    const std::uint32_t stszSize = 20 + 4 * n;
    const std::uint32_t stcoSize = 16 + 4 * n;
    const std::uint32_t stblSize = 8 + stsdSize + sttsSize + stscSize + stszSize + stcoSize;
    const std::uint32_t drefSize = 16 + 12;
    const std::uint32_t dinfSize = 8 + drefSize;
    const std::uint32_t minfSize = 8 + 16 + 64 + dinfSize + stblSize;
    const std::uint32_t mdiaSize = 8 + 32 + 64 + minfSize;
    const std::uint32_t elstSize = 28;
    const std::uint32_t edtsSize = 8 + elstSize;
    const std::uint32_t trakSize = 8 + 92 + edtsSize + mdiaSize;
    const std::uint32_t udtaSize = 12 + 12;
    const std::uint32_t moovSize = 8 + 108 + trakSize + udtaSize;

    bool ok = true;
    // After the first failed write ok stays false and later calls do nothing, which lets the long
    // run of fields below go without checks.
    auto bytes = [&](const void* p, std::size_t c) {
        if (ok)
            ok = WriteBuffered(p, c);
    };
    // Movie files are big-endian: 2208 goes out as 00 00 08 A0 on every machine.
    auto u32 = [&](std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16),
                                   std::uint8_t(v >> 8), std::uint8_t(v)};
        bytes(b, 4);
    };
    auto u16 = [&](std::uint32_t v) {
        const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
        bytes(b, 2);
    };
    auto zeros = [&](std::size_t c) {
        const std::array<std::uint8_t, 32> z{};
        bytes(z.data(), c);
    };
    auto atom = [&](std::uint32_t size, std::uint32_t type) {
        u32(size);
        u32(type);
    };
    // Writes a length byte, then the characters. The zeros that follow each such string pad it to
    // a fixed size, so a changed text needs its length and padding changed together.
    auto counted = [&](const char* s, std::size_t len) {
        const auto c = static_cast<std::uint8_t>(len);
        bytes(&c, 1);
        bytes(s, len);
    };
    auto matrix = [&] {
        const std::uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (std::uint32_t v : m)
            u32(v);
    };

    atom(moovSize, Tag("moov"));

    atom(108, Tag("mvhd"));
    u32(0);
    u32(t);
    u32(t);
    // Fifteen time units a second, and the stts atom gives each picture one unit: 30 pictures play
    // for two seconds.
    u32(15);
    u32(n);
    u32(0x00010000);
    u16(0x00FF);
    zeros(10);
    matrix();
    for (int i = 0; i < 6; ++i)
        u32(0);
    u32(2);

    atom(trakSize, Tag("trak"));

    atom(92, Tag("tkhd"));
    u32(0x000000FF);
    u32(t);
    u32(t);
    u32(1);
    u32(0);
    u32(n);
    zeros(8);
    u16(0);
    u16(0);
    u16(0);
    u16(0);
    matrix();
    u32(0x01600000);
    u32(0x00F00000);

    atom(edtsSize, Tag("edts"));
    atom(elstSize, Tag("elst"));
    u32(0);
    u32(1);
    u32(n);
    u32(0);
    u32(0x00010000);

    atom(mdiaSize, Tag("mdia"));

    atom(32, Tag("mdhd"));
    u32(0);
    u32(t);
    u32(t);
    u32(15);
    u32(n);
    u16(0);
    u16(0);

    atom(64, Tag("hdlr"));
    u32(0);
    u32(Tag("mhlr"));
    u32(Tag("vide"));
    u32(Tag("appl"));
    u32(0);
    u32(0x0001001F);
    counted("Apple Video Media Handler", 25);
    zeros(6);

    atom(minfSize, Tag("minf"));

    atom(16, Tag("vmhd"));
    u32(0x00000001);
    u16(0x0040);
    u16(0x8000);

    atom(64, Tag("hdlr"));
    u32(0);
    u32(Tag("dhlr"));
    u32(Tag("alis"));
    u32(Tag("appl"));
    u32(0);
    u32(0x00010023);
    counted("Apple Alias Data Handler", 24);
    zeros(7);

    atom(dinfSize, Tag("dinf"));
    atom(drefSize, Tag("dref"));
    u32(0);
    u32(1);
    atom(12, Tag("alis"));
    u32(0x00000001);

    atom(stblSize, Tag("stbl"));

    atom(stsdSize, Tag("stsd"));
    u32(0);
    u32(1);
    atom(92 + 12, Tag("jpeg"));
    zeros(6);
    u16(1);
    u16(0);
    u16(0x0066);
    u32(Tag("appl"));
    u32(0);
    u32(0x00000200);
    u16(352);
    u16(240);
    u32(0x00480000);
    u32(0x00480000);
    u32(0);
    u16(1);
    counted("Photo - JPEG", 12);
    zeros(19);
    u16(24);
    u16(0xFFFF);
    zeros(2);
    atom(12, Tag("prjp"));
    u32(2);
    zeros(4);

    atom(sttsSize, Tag("stts"));
    u32(0);
    u32(1);
    u32(n);
    u32(1);

    // A single entry covers all chunks with one picture in each, which is why stco below holds one
    // offset per picture.
    atom(stscSize, Tag("stsc"));
    u32(0);
    u32(1);
    u32(1);
    u32(1);
    u32(1);

    atom(stszSize, Tag("stsz"));
    u32(0);
    u32(0);
    u32(n);
    for (std::uint32_t s : m_frameSizes)
        u32(s);

    atom(stcoSize, Tag("stco"));
    u32(0);
    u32(n);
    // The first picture lies behind the eight-byte header. Sizes 1000 and 1200 give offsets 8 and
    // 1008 and a media data size of 2208, which is also where the movie atom starts.
    std::uint32_t offset = 8;
    for (std::uint32_t s : m_frameSizes) {
        u32(offset);
        offset += s;
    }

    atom(udtaSize, Tag("udta"));
    atom(12, Tag("WLOC"));
    u16(91);
    u16(32);
    u32(0);

    if (ok)
        ok = FlushBuffer();
    // The header replaces the zeros from Open only once the whole movie atom has been written out.
    if (ok) {
        const std::uint8_t head[8] = {std::uint8_t((8 + sum) >> 24),
                                      std::uint8_t((8 + sum) >> 16),
                                      std::uint8_t((8 + sum) >> 8),
                                      std::uint8_t(8 + sum),
                                      'm',
                                      'd',
                                      'a',
                                      't'};
        ok = std::fseek(m_pFile, 0, SEEK_SET) == 0 &&
             std::fwrite(head, 1, sizeof head, m_pFile) == sizeof head && std::fflush(m_pFile) == 0;
    }
    m_outBuf.clear();
    m_outBuf.shrink_to_fit();
    m_nBuffered = 0;
    return ok;
}

}  // namespace video
