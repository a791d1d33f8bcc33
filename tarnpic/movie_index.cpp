/*
 * Turns a QuickTime movie into a list of picture positions and reads single pictures back by it.
 * read_movie_index steps over the top-level atoms, loads just the movie atom into memory, picks a
 * track and hands its sample tables to build_samples, which joins picture sizes, chunk offsets and
 * chunk runs into offset and size pairs. The Spans in between are views into the loaded atom, so
 * that buffer must stay alive and unresized while they are in use. A file without a movie atom may
 * still be indexed by scan_pictures. Sizes and counts taken from the file are checked before
 * memory is read through them.
 */
#include "tarnpic/movie_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tarnpic/jpeg_api.h"
#include "tarnpic/picture_scan.h"

namespace tarnpic {
namespace {

// A movie atom grows by 8 bytes a picture: 64 MiB is some 8 million pictures.
constexpr std::int64_t kMaxMovieAtom = std::int64_t{64} << 20;
// Far above any picture that fits 352 x 288 at 1/8 scale.
constexpr std::int64_t kMaxSampleSize = std::int64_t{32} << 20;
// An atom can be as small as 8 bytes and each one costs a seek and a read, so the walk over a file
// of tiny atoms stops after this many.
constexpr int kMaxTopLevelAtoms = 100000;

// The parameter type admits four characters plus the terminator and nothing else. Going through
// uint8_t keeps a negative char from spreading its sign over the other bytes. "moov" gives
// 0x6D6F6F76, the value be32 reads from the same four bytes in a file.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(s[3])};
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The caller
// must have checked that 4 bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

// A view that owns nothing; copying it is cheap, and the walkers below use copies as cursors.
struct Span {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Takes the next atom off the front of rest; false at the end or when the
// atom's size does not fit.
bool next_atom(Span& rest, std::uint32_t& type, Span& body) {
    if (rest.size < 8) {
        return false;
    }
    std::uint64_t size = be32(rest.data);
    type = be32(rest.data + 4);
    std::size_t header = 8;
    // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes; size 0
    // means that the atom runs to the end of its container.
    if (size == 1) {
        if (rest.size < 16) {
            return false;
        }
        size = be64(rest.data + 8);
        header = 16;
    } else if (size == 0) {
        size = rest.size;
    }
    // A size below its own header would make the subtraction below wrap around. The upper bound
    // also means that the casts to size_t lose nothing.
    if (size < header || size > rest.size) {
        return false;
    }
    // body is set before rest moves on, since both are worked out from the old rest. A 24-byte
    // atom at the front of 100 bytes gives a body of 16 and leaves 76.
    body = {rest.data + header, static_cast<std::size_t>(size) - header};
    rest = {rest.data + size, rest.size - static_cast<std::size_t>(size)};
    return true;
}

// parent is a copy, so the walk uses it up without touching the caller's span. The first match
// wins. An atom that does not fit ends the search just as the end of the list does, and body is
// then left as it was.
bool find_child(Span parent, std::uint32_t wanted, Span& body) {
    std::uint32_t type = 0;
    Span child;
    while (next_atom(parent, type, child)) {
        if (type == wanted) {
            body = child;
            return true;
        }
    }
    return false;
}

// The local parent narrows to the child found at each step; it can be both input and output
// because find_child copies its input. body is set only once the whole path was found.
bool find_path(Span parent, std::initializer_list<std::uint32_t> path, Span& body) {
    for (std::uint32_t type : path) {
        if (!find_child(parent, type, parent)) {
            return false;
        }
    }
    body = parent;
    return true;
}

// A full-atom table: version and flags, then a count of fixed-size entries
// that must fit the atom.
bool table_entries(Span atom, std::size_t head, std::size_t entry_size, std::uint32_t& count,
                   const std::uint8_t*& entries) {
    if (atom.size < head) {
        return false;
    }
    // head covers everything before the entries and the count is its last 4 bytes: at offset 4 for
    // a head of 8, at offset 8 for the stsz head of 12.
    count = be32(atom.data + head - 4);
    // Multiplied in 64 bits: 0x40000000 entries of 4 bytes would wrap to 0 in 32 bits and pass the
    // check.
    if (static_cast<std::uint64_t>(count) * entry_size > atom.size - head) {
        return false;
    }
    entries = atom.data + head;
    return true;
}

bool is_jpeg_track(Span stbl) {
    Span stsd;
    // version/flags, entry count, then the first description's size and format.
    return find_child(stbl, fourcc("stsd"), stsd) && stsd.size >= 16 &&
           be32(stsd.data + 12) == fourcc("jpeg");
}

// A chunk's offset places its first picture, and each further picture starts where the one before
// ended. Chunks of 2 pictures at 100 and 500 with sizes 30, 40 and 50 give (100, 30), (130, 40)
// and (500, 50). When it returns false, samples may hold part of the list, which the caller
// clears.
bool build_samples(Span stbl, std::int64_t file_length, std::vector<MovieSample>& samples) {
    Span stsz, offsets_atom;
    if (!find_child(stbl, fourcc("stsz"), stsz)) {
        return false;
    }
    std::size_t offset_size = 4;
    if (!find_child(stbl, fourcc("stco"), offsets_atom)) {
        if (!find_child(stbl, fourcc("co64"), offsets_atom)) {
            return false;
        }
        offset_size = 8;
    }
    if (stsz.size < 12) {
        return false;
    }
    // A fixed size other than 0 holds for every picture and no size table is read, so the count
    // has no entries in the atom to be checked against; the file's length limits it instead.
    const std::uint32_t fixed_size = be32(stsz.data + 4);
    std::uint32_t sample_count = be32(stsz.data + 8);
    const std::uint8_t* sizes = nullptr;
    if (fixed_size == 0) {
        if (!table_entries(stsz, 12, 4, sample_count, sizes)) {
            return false;
        }
    } else if (std::uint64_t{fixed_size} * sample_count > static_cast<std::uint64_t>(file_length)) {
        return false;  // more picture bytes than the whole file holds
    }
    std::uint32_t chunk_count = 0;
    const std::uint8_t* chunk_offsets = nullptr;
    if (!table_entries(offsets_atom, 8, offset_size, chunk_count, chunk_offsets)) {
        return false;
    }
    std::uint32_t run_count = 0;
    const std::uint8_t* runs = nullptr;
    Span stsc;
    const bool have_runs = find_child(stbl, fourcc("stsc"), stsc);
    if (have_runs && !table_entries(stsc, 8, 12, run_count, runs)) {
        return false;
    }

    // With a fixed size the count can be far larger than the chunk table supports, so the
    // reservation is capped at 64 pictures a chunk. push_back still grows past it where chunks
    // hold more.
    samples.reserve(std::min<std::size_t>(sample_count, chunk_count * std::size_t{64}));
    std::uint32_t sample = 0;
    std::uint32_t run = 0;
    // Chunk numbers start at 1, as in the run table. The walk ends when chunks or pictures run
    // out, so too few chunks give a shorter list and no error.
    for (std::uint32_t chunk = 1; chunk <= chunk_count && sample < sample_count; ++chunk) {
        // Samples per chunk come from the last run that starts at or before this
        // chunk; without a table every chunk holds one picture, as the kit writes them.
        std::uint32_t per_chunk = 1;
        // run only moves forward, which relies on runs sorted by first chunk. With runs of 3
        // pictures from chunk 1 and 1 picture from chunk 4, chunks 1 to 3 hold 3 each and later
        // ones 1. A chunk before the first run holds none.
        if (have_runs) {
            while (run + 1 < run_count && be32(runs + (run + 1) * 12) <= chunk) {
                ++run;
            }
            per_chunk =
                run_count > 0 && be32(runs + run * 12) <= chunk ? be32(runs + run * 12 + 4) : 0;
        }
        const std::uint8_t* entry = chunk_offsets + (chunk - 1) * offset_size;
        const std::uint64_t chunk_offset = offset_size == 4 ? be32(entry) : be64(entry);
        // Compared unsigned before the cast, so a huge 64-bit offset cannot turn negative. From
        // here on offset never exceeds file_length, which keeps the subtraction in the size check
        // at 0 or more.
        if (chunk_offset > static_cast<std::uint64_t>(file_length)) {
            return false;
        }
        auto offset = static_cast<std::int64_t>(chunk_offset);
        for (std::uint32_t k = 0; k < per_chunk && sample < sample_count; ++k, ++sample) {
            // sizes stays null for a fixed size and is not read then. A single picture of size 0
            // makes the whole index fail.
            const std::int64_t size = fixed_size != 0 ? fixed_size : be32(sizes + sample * 4);
            if (size <= 0 || size > kMaxSampleSize || size > file_length - offset) {
                return false;
            }
            samples.push_back({offset, size});
            offset += size;
        }
    }
    return true;
}

// One read may deliver less than was asked for, so it is repeated until count is used up. A count
// of 0 succeeds without reading.
bool read_exact(MovieInput& input, std::uint8_t* destination, std::int64_t count) {
    while (count > 0) {
        const std::int64_t got = input.read(destination, count);
        if (got <= 0 || got > count) {
            return false;
        }
        destination += got;
        count -= got;
    }
    return true;
}

}  // namespace

MovieIndex read_movie_index(MovieInput& input) {
    MovieIndex index;
    // Set first, so the early returns below report a bad movie unless they set another result.
    index.result = TARNPIC_BAD_MOVIE;
    const std::int64_t length = input.length();
    if (length < 8) {
        return index;
    }
    std::vector<std::uint8_t> moov;
    std::int64_t position = 0;
    for (int atoms = 0; atoms < kMaxTopLevelAtoms && position <= length - 8; ++atoms) {
        std::uint8_t header[16];
        if (!input.seek_to(position) || !read_exact(input, header, 8)) {
            return index;
        }
        std::uint64_t size = be32(header);
        std::int64_t header_size = 8;
        // The 64-bit size is read straight on from the first 8 bytes, without another seek.
        if (size == 1) {
            if (position > length - 16 || !read_exact(input, header + 8, 8)) {
                return index;
            }
            size = be64(header + 8);
            header_size = 16;
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(length - position);
        }
        // The lower bound makes position advance by at least 8 each turn, and the upper one keeps
        // it from passing length.
        if (size < static_cast<std::uint64_t>(header_size) ||
            size > static_cast<std::uint64_t>(length - position)) {
            return index;  // an atom that claims more than the file holds
        }
        if (be32(header + 4) == fourcc("moov")) {
            const std::int64_t body = static_cast<std::int64_t>(size) - header_size;
            if (body > kMaxMovieAtom) {
                return index;
            }
            try {
                moov.resize(static_cast<std::size_t>(body));
            } catch (const std::bad_alloc&) {
                index.result = TARNPIC_OUT_OF_MEMORY;
                return index;
            }
            if (!read_exact(input, moov.data(), body)) {
                return index;
            }
            // Atoms behind the movie atom are not needed: its tables give offsets from the start
            // of the file.
            break;
        }
        position += static_cast<std::int64_t>(size);
    }
    // A file starting with 8 zero bytes looks like one atom of size 0 that reaches to the end, so
    // the walk above finishes with moov empty. A movie atom with no body arrives here too.
    if (moov.empty()) {
        // The kit's writer leaves 8 zero bytes in place of the media data
        // header until the recording is finished: the pictures of a recording
        // that never finished are found by their own structure instead.
        std::uint8_t head[8];
        if (!input.seek_to(0) || !read_exact(input, head, 8) ||
            std::any_of(head, head + 8, [](std::uint8_t b) { return b != 0; })) {
            return index;
        }
        try {
            // Finding no complete picture still gives TARNPIC_OK, with an empty list.
            scan_pictures(input, 8, length, index.samples);
        } catch (const std::bad_alloc&) {
            index.samples.clear();
            index.result = TARNPIC_OUT_OF_MEMORY;
            return index;
        }
        index.result = TARNPIC_OK;
        return index;
    }

    const Span movie{moov.data(), moov.size()};
    Span rest = movie, trak, chosen;
    std::uint32_t type = 0;
    bool have_track = false;
    // The first JPEG track wins and ends the search; until one turns up, the first track with a
    // sample table is kept as the fallback.
    while (next_atom(rest, type, trak)) {
        Span stbl;
        if (type != fourcc("trak") ||
            !find_path(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")}, stbl)) {
            continue;
        }
        if (is_jpeg_track(stbl)) {
            chosen = stbl;
            have_track = true;
            break;
        }
        if (!have_track) {
            chosen = stbl;
            have_track = true;
        }
    }
    if (!have_track) {
        return index;
    }
    try {
        if (!build_samples(chosen, length, index.samples)) {
            index.samples.clear();
            return index;
        }
    } catch (const std::bad_alloc&) {
        index.samples.clear();
        index.result = TARNPIC_OUT_OF_MEMORY;
        return index;
    }
    index.result = TARNPIC_OK;
    return index;
}

int read_sample(MovieInput& input, const MovieSample& sample, std::vector<std::uint8_t>& out) {
    // Checked before the resize, so the call does not rely on where sample came from. After a
    // failed read the contents of out mean nothing.
    if (sample.size <= 0 || sample.size > kMaxSampleSize) {
        return TARNPIC_BAD_MOVIE;
    }
    out.resize(static_cast<std::size_t>(sample.size));
    if (!input.seek_to(sample.offset) || !read_exact(input, out.data(), sample.size)) {
        return TARNPIC_BAD_MOVIE;
    }
    return TARNPIC_OK;
}

}  // namespace tarnpic
