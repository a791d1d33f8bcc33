// `tarn repair FILE`: makes a movie recording that was never finished (the
// recording process was killed or lost its power) readable by any player.
// The pictures written so far are found by their JPEG marker structure and
// copied into a new, complete movie beside the original, which is left as it
// is; a movie that is already complete is reported and left alone.
#include "byte_source.h"
#include "movie_reader.h"
#include "picture_salvage.h"
#include "subcommand.h"

#include "video/mov_writer.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarn::front;

// "cam1.mov" -> "cam1.repaired" (the writer adds ".mov").
std::string default_base(const std::string& path) {
    std::filesystem::path p(path);
    p.replace_extension();
    return p.string() + ".repaired";
}

int repair(const std::string& path, std::string base) {
    FileSource src(path);
    try {
        const MovieInfo movie = read_movie(src);
        std::printf("%s: complete movie with %zu picture%s, nothing to repair\n", path.c_str(),
                    movie.samples.size(), movie.samples.size() == 1 ? "" : "s");
        return 0;
    } catch (const MovieError&) {
    }
    // The recorder reserves 8 bytes for the media data header; pictures follow.
    const std::vector<SalvagedPicture> pictures = salvage_pictures(src, 8);
    if (pictures.empty())
        throw std::runtime_error(path + ": no complete picture found");

    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".mov") == 0)
        base.resize(base.size() - 4);
    const std::string out = base + ".mov";
    if (std::filesystem::exists(out))
        throw std::runtime_error(out + " exists already; choose another name with --out");
    video::CMovWriter writer;
    writer.Open(base);
    if (!writer.IsOpen())
        throw std::runtime_error("cannot create " + out);
    std::vector<std::uint8_t> bytes;
    for (const auto& p : pictures) {
        bytes.resize(p.size);
        if (!src.read_at(p.offset, bytes.data(), bytes.size()) ||
            writer.AddFrame(bytes.data(), p.size) == 0) {
            writer.Finish();
            throw std::runtime_error("cannot copy a picture to " + out);
        }
    }
    writer.Finish();
    std::printf("%s: %zu picture%s recovered into %s\n", path.c_str(), pictures.size(),
                pictures.size() == 1 ? "" : "s", out.c_str());
    return 0;
}

tarn::cli::Runner setup_repair(CLI::App& sub) {
    auto path = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    sub.add_option("file", *path, "An unfinished movie recording (.mov)")->required();
    sub.add_option("--out", *out,
                   "Base name of the repaired movie (default: FILE's name with .repaired.mov)");
    return [path, out] { return repair(*path, out->empty() ? default_base(*path) : *out); };
}

}  // namespace

TARN_SUBCOMMAND(repair, "Recover the pictures of an unfinished movie into a complete one",
                setup_repair);
