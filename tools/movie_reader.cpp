/*
 * Reads a QuickTime or MP4 style movie down to a list of byte ranges, one for each picture of its
 * first video track. read_movie steps through the top-level atoms, walk gathers a track's tables
 * into TrackTables, and place_samples combines sizes, chunk offsets and runs into file positions.
 * read_movie_or_recover tries that first and scans for JPEG markers only when the movie atom is
 * absent. Structural errors are reported as MovieError.
 */
#include "movie_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarn::front {
namespace {

// Bounds the recursion of walk, so a file with endlessly nested atoms ends in an error and not in
// stack exhaustion.
constexpr int kMaxDepth = 16;

struct Atom {
    std::uint64_t start = 0;  // of the header
    std::uint64_t body = 0;   // first byte after the header
    std::uint64_t end = 0;    // one past the last byte
    // The fifth byte stays zero and terminates the four type characters for name().
    std::array<char, 5> type{};
    std::string name() const { return type.data(); }
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

class Reader {
  public:
    explicit Reader(ByteSource& src) : src_(src) {}

    // Reads the atom header at pos, which must lie inside [pos, limit).
    Atom atom_at(std::uint64_t pos, std::uint64_t limit) {
        std::uint8_t h[16];
        // Comparing the remaining length avoids the overflow that pos + 8 could have near the top
        // of the range; it relies on pos not exceeding limit.
        if (limit - pos < 8 || !src_.read_at(pos, h, 8))
            throw MovieError("truncated atom header");
        Atom a;
        a.start = pos;
        std::memcpy(a.type.data(), h + 4, 4);
        std::uint64_t size = be32(h);
        a.body = pos + 8;
        // Size 1 announces a 64-bit size in the next 8 bytes, which moves the body from offset 8
        // to 16.
        if (size == 1) {
            if (limit - pos < 16 || !src_.read_at(pos + 8, h + 8, 8)) {
                throw MovieError("truncated 64-bit atom size");
            }
            size = be64(h + 8);
            a.body = pos + 16;
        } else if (size == 0) {
            size = limit - pos;  // runs to the end of its parent
        }
        // The size includes the header, so anything below 8, or 16 in the long form, is
        // impossible. This also makes end greater than start, which is what keeps the callers'
        // loops moving forward, and it keeps pos + size from overflowing.
        if (size < a.body - pos || size > limit - pos) {
            throw MovieError("atom '" + a.name() + "' at offset " + std::to_string(pos) +
                             " has an impossible size");
        }
        a.end = pos + size;
        return a;
    }

    std::vector<std::uint8_t> body(const Atom& a, std::uint64_t cap) {
        std::uint64_t n = a.end - a.body;
        // Checked before allocating, because the length comes from the file.
        if (n > cap)
            throw MovieError("atom '" + a.name() + "' is too large");
        std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
        if (n && !src_.read_at(a.body, out.data(), out.size())) {
            throw MovieError("cannot read atom '" + a.name() + "'");
        }
        return out;
    }

    std::uint64_t size() const { return src_.size(); }

  private:
    ByteSource& src_;
};

// Table atoms: 4 bytes version/flags, 4 bytes entry count, then entries.
std::uint32_t table_count(const std::vector<std::uint8_t>& b, std::size_t head, std::size_t entry,
                          const char* what) {
    if (b.size() < head)
        throw MovieError(std::string("short '") + what + "' atom");
    // The count is the last field of the head: byte 4 in the usual 8-byte head, byte 8 in the
    // 12-byte head of stsz.
    std::uint32_t n = be32(b.data() + head - 4);
    // Dividing avoids the overflow of n * entry. A 20-byte body with an 8-byte head and 4-byte
    // entries holds 3, so a count of 4 is rejected.
    if ((b.size() - head) / entry < n) {
        throw MovieError(std::string("'") + what + "' lists more entries than it holds");
    }
    return n;
}

// Filled by walk in whatever order the atoms come, and used only after the whole track has been
// walked. The have_ flags tell a missing table from an empty one.
struct TrackTables {
    bool video = false;
    std::uint32_t time_scale = 0;
    std::uint64_t duration = 0;
    double width = 0, height = 0;
    std::string codec, compressor;
    std::uint16_t w = 0, h = 0, depth = 0;
    std::uint32_t fixed_size = 0;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> chunks;
    struct ChunkRun {
        // Chunk numbers in the file start at 1, unlike the indexes into chunks.
        std::uint32_t first_chunk, per_chunk;
    };
    std::vector<ChunkRun> runs;
    bool have_stsz = false, have_stco = false, have_stsc = false;
};

constexpr std::uint64_t kTableCap = 64ULL << 20;  // far beyond any real recording

// Descends only into the three container types that lead to the sample tables and steps over
// unknown atoms. Header atoms that are too short leave the defaults in t, while sample tables that
// are too short throw.
void walk(Reader& r, std::uint64_t pos, std::uint64_t end, int depth, TrackTables& t) {
    if (depth > kMaxDepth)
        throw MovieError("atoms nested too deeply");
    while (pos < end) {
        Atom a = r.atom_at(pos, end);
        std::string type = a.name();
        if (type == "mdia" || type == "minf" || type == "stbl") {
            walk(r, a.body, a.end, depth + 1, t);
        } else if (type == "tkhd") {
            auto b = r.body(a, 4096);
            if (b.size() >= 84) {
                bool v1 = b[0] == 1;
                // Version 1 stores longer time fields, which push width and height 12 bytes
                // further on. Both are 16.16 fixed point: 0x01600000 / 65536 is 352.
                std::size_t wpos = v1 ? 88 : 76;
                if (b.size() >= wpos + 8) {
                    t.width = be32(b.data() + wpos) / 65536.0;
                    t.height = be32(b.data() + wpos + 4) / 65536.0;
                }
            }
        } else if (type == "mdhd") {
            auto b = r.body(a, 4096);
            // Version 0 has 32-bit times and duration; version 1 has 64-bit ones, hence the later
            // offsets and be64 below.
            if (b.size() >= 24 && b[0] == 0) {
                t.time_scale = be32(b.data() + 12);
                t.duration = be32(b.data() + 16);
            } else if (b.size() >= 36 && b[0] == 1) {
                t.time_scale = be32(b.data() + 20);
                t.duration = be64(b.data() + 24);
            }
        } else if (type == "hdlr") {
            auto b = r.body(a, 4096);
            // QuickTime files also carry a data handler atom inside minf. Accepting only mhlr, or
            // zeros below, keeps it from overwriting the answer given by the media handler.
            if (b.size() >= 12 && std::memcmp(b.data() + 4, "mhlr", 4) == 0) {
                t.video = std::memcmp(b.data() + 8, "vide", 4) == 0;
            } else if (b.size() >= 12 && std::memcmp(b.data() + 4, "\0\0\0\0", 4) == 0) {
                t.video = std::memcmp(b.data() + 8, "vide", 4) == 0;  // MP4 style
            }
        } else if (type == "stsd") {
            auto b = r.body(a, 65536);
            // Only the first description is read, and only if the 86 bytes of a video entry are
            // present.
            if (table_count(b, 8, 1, "stsd") >= 1 && b.size() >= 8 + 86) {
                const std::uint8_t* d = b.data() + 8;
                t.codec.assign(reinterpret_cast<const char*>(d + 4), 4);
                t.w = be16(d + 32);
                t.h = be16(d + 34);
                // The name sits in a 32-byte field that begins with its length, so no more than 31
                // characters are taken whatever the length byte says.
                std::size_t len = std::min<std::size_t>(d[50], 31);
                t.compressor.assign(reinterpret_cast<const char*>(d + 51), len);
                t.depth = be16(d + 82);
            }
        } else if (type == "stsz") {
            auto b = r.body(a, kTableCap);
            if (b.size() < 12)
                throw MovieError("short 'stsz' atom");
            t.fixed_size = be32(b.data() + 4);
            std::uint32_t n = be32(b.data() + 8);
            // A zero fixed size means that a table of individual sizes follows; otherwise one size
            // holds for every sample and there is no table.
            if (t.fixed_size == 0) {
                n = table_count(b, 12, 4, "stsz");
                t.sizes.resize(n);
                for (std::uint32_t i = 0; i < n; ++i)
                    t.sizes[i] = be32(b.data() + 12 + 4 * i);
            } else {
                // With no table to check the count against, the cap limits it to 67108864 before
                // the vector is filled.
                if (n > kTableCap)
                    throw MovieError("'stsz' sample count is impossible");
                t.sizes.assign(n, t.fixed_size);
            }
            t.have_stsz = true;
        } else if (type == "stco" || type == "co64") {
            auto b = r.body(a, kTableCap);
            // The two atoms differ only in offset width; both end up as 64-bit offsets.
            std::size_t entry = type == "stco" ? 4 : 8;
            std::uint32_t n = table_count(b, 8, entry, type.c_str());
            t.chunks.resize(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* p = b.data() + 8 + entry * i;
                t.chunks[i] = entry == 4 ? be32(p) : be64(p);
            }
            t.have_stco = true;
        } else if (type == "stsc") {
            auto b = r.body(a, kTableCap);
            std::uint32_t n = table_count(b, 8, 12, "stsc");
            t.runs.resize(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* p = b.data() + 8 + 12 * i;
                // The third field of each 12-byte entry, the sample description index, is not
                // kept.
                t.runs[i] = {be32(p), be32(p + 4)};
            }
            t.have_stsc = true;
        }
        pos = a.end;
    }
}

// Lays the samples out chunk by chunk, as the sample-to-chunk runs say.
std::vector<MovieSample> place_samples(const TrackTables& t, std::uint64_t file_size) {
    std::vector<MovieSample> out;
    out.reserve(t.sizes.size());
    std::size_t next = 0;
    // Stops as soon as every size is placed, so surplus chunks are ignored.
    for (std::size_t c = 0; c < t.chunks.size() && next < t.sizes.size(); ++c) {
        // Stays 1 when no run applies, which covers a track without an stsc atom.
        std::uint32_t per_chunk = 1;
        for (const auto& run : t.runs) {
            // The last matching run wins, which relies on ascending runs. With runs {1, 3} and {4,
            // 2}, chunks 1 to 3 hold three pictures each and chunk 4 onwards two.
            if (run.first_chunk <= c + 1)
                per_chunk = run.per_chunk;
        }
        // Pictures in a chunk lie back to back: a chunk at 100 with sizes 50 and 30 gives {100,
        // 50} and {150, 30}.
        std::uint64_t off = t.chunks[c];
        for (std::uint32_t k = 0; k < per_chunk && next < t.sizes.size(); ++k) {
            std::uint32_t sz = t.sizes[next];
            // The offset is tested first so that the subtraction cannot wrap around.
            if (off > file_size || sz > file_size - off) {
                throw MovieError("picture " + std::to_string(next + 1) + " lies beyond the file");
            }
            out.push_back({off, sz});
            off += sz;
            ++next;
        }
    }
    // Running out of chunks early means that some pictures have no position.
    if (next != t.sizes.size())
        throw MovieError("the chunk table does not place every picture");
    return out;
}

}  // namespace

MovieInfo read_movie(ByteSource& src) {
    Reader r(src);
    MovieInfo info;
    bool have_moov = false;
    bool have_track = false;
    std::uint64_t pos = 0;
    const std::uint64_t end = r.size();
    if (end < 8)
        throw MovieError("file too short for a movie");
    while (pos < end) {
        Atom a = r.atom_at(pos, end);
        std::string type = a.name();
        // Only the first media atom is recorded; offset and size both include its header.
        if (type == "mdat" && info.mdat_size == 0) {
            info.mdat_offset = a.start;
            info.mdat_size = a.end - a.start;
        } else if (type == "moov") {
            have_moov = true;
            std::uint64_t p = a.body;
            while (p < a.end) {
                Atom c = r.atom_at(p, a.end);
                if (c.name() == "mvhd") {
                    auto b = r.body(c, 4096);
                    if (b.size() >= 20 && b[0] == 0) {
                        info.movie_time_scale = be32(b.data() + 12);
                        info.movie_duration = be32(b.data() + 16);
                    } else if (b.size() >= 32 && b[0] == 1) {
                        info.movie_time_scale = be32(b.data() + 20);
                        info.movie_duration = be64(b.data() + 24);
                    }
                } else if (c.name() == "trak" && !have_track) {
                    // Fresh tables for each track, so a sound track leaves nothing behind. Once a
                    // video track is found, later tracks are not walked.
                    TrackTables t;
                    walk(r, c.body, c.end, 1, t);
                    if (t.video) {
                        // A missing stsc is accepted, since place_samples then assumes one picture
                        // per chunk.
                        if (!t.have_stsz || !t.have_stco) {
                            throw MovieError("the video track has no sample table");
                        }
                        have_track = true;
                        info.media_time_scale = t.time_scale;
                        info.media_duration = t.duration;
                        info.track_width = t.width;
                        info.track_height = t.height;
                        info.codec = t.codec;
                        info.compressor = t.compressor;
                        info.width = t.w;
                        info.height = t.h;
                        info.depth = t.depth;
                        info.samples = place_samples(t, end);
                    }
                }
                p = c.end;
            }
        }
        pos = a.end;
    }
    if (!have_moov) {
        // read_movie_or_recover recognises this case by the words "not finished" in the message,
        // so changing the text would disable recovery.
        throw MovieError("no movie atom: the recording was not finished");
    }
    if (!have_track)
        throw MovieError("the movie holds no video track");
    return info;
}

MovieInfo read_movie_or_recover(ByteSource& src) {
    try {
        return read_movie(src);
    } catch (const MovieError& e) {
        // Only a missing movie atom leads to the scan; a damaged one is still reported to the
        // caller.
        if (std::string(e.what()).find("not finished") == std::string::npos)
            throw;
    }
    // The scan yields picture positions only; sizes, time scales and durations keep the defaults
    // of MovieInfo.
    MovieInfo info;
    info.recovered = true;
    info.codec = "jpeg";
    info.mdat_offset = 0;
    info.mdat_size = src.size();
    const std::uint64_t size = src.size();
    constexpr std::size_t kChunk = 1 << 16;
    std::vector<std::uint8_t> buf;
    std::uint64_t start = 8;  // the first picture follows the media header
    std::uint8_t soi[2];
    if (!src.read_at(start, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) {
        throw MovieError("no movie atom and no picture after the media header");
    }
    // Markers never occur inside entropy-coded JPEG data (0xFF is stuffed),
    // so an end-of-picture marker followed by a start-of-picture marker is
    // the boundary between two pictures.
    std::uint64_t pos = start + 2;
    // Carried over from block to block, so a marker split between two 64 KiB reads is still found.
    // The value -1 matches no byte.
    int previous = -1;
    while (pos < size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - pos));
        buf.resize(n);
        // A failed read ends the scan but keeps the pictures found so far.
        if (!src.read_at(pos, buf.data(), n))
            break;
        for (std::size_t i = 0; i < n; ++i) {
            int b = buf[i];
            if (previous == 0xFF && b == 0xD9) {
                // One past the marker: for a picture starting at 8 whose last byte is at 1007, end
                // is 1008 and the length 1000.
                std::uint64_t end = pos + i + 1;
                std::uint8_t next[2] = {0, 0};
                bool last = end == size;
                bool more =
                    !last && src.read_at(end, next, 2) && next[0] == 0xFF && next[1] == 0xD8;
                // An end marker followed by anything else, as after an embedded thumbnail, does
                // not close the picture, and the scan goes on with the same start.
                if (last || more) {
                    if (end - start > 0xFFFFFFFFu)
                        throw MovieError("picture too large");
                    info.samples.push_back({start, static_cast<std::uint32_t>(end - start)});
                    start = end;
                }
            }
            previous = b;
        }
        pos += n;
    }
    // A last picture without its end marker is left out, so the list is empty if not even the
    // first one was completed.
    return info;
}

}  // namespace tarn::front
