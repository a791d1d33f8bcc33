// `tarn decode FILE --out DIR`: every picture of a recording as numbered
// bitmap files, decoded by the kit's own decoders.
#include "bitmap_file.h"
#include "picture_decode.h"
#include "progress.h"
#include "subcommand.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {
using namespace tarn::front;
}

// Binds the command's options to static variables and returns the runner that uses them. The
// variables are static because CLI11 fills them by reference while parsing, after this function
// has returned, and the runner reads them later still. The runner hands decode_recording a
// callback that writes one bitmap per picture and answers whether to go on; a total of zero
// becomes an error.
static tarn::cli::Runner setup_decode(CLI::App& sub) {
    static std::string path;
    static std::string out_dir;
    static std::string prefix = "frame";
    static long limit = 0;
    sub.add_option("FILE", path,
                   "Recording to decode (MPEG-1 video or system stream, or a "
                   "QuickTime movie of JPEG pictures)")
        ->required();
    sub.add_option("--out", out_dir, "Folder for the pictures (created when missing)")->required();
    sub.add_option("--prefix", prefix, "File name start: PREFIX_00001.bmp, ...")
        ->capture_default_str();
    sub.add_option("--max", limit, "Stop after this many pictures (0: all)")
        ->check(CLI::NonNegativeNumber);
    return [] {
        std::filesystem::create_directories(out_dir);
        Progress progress;
        long written = 0;
        int width = 0, height = 0;
        long total = decode_recording(path, [&](const RgbPicture& pic) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%05ld.bmp", prefix.c_str(), written + 1);
            write_bmp((std::filesystem::path(out_dir) / name).string(), pic);
            ++written;
            width = pic.width;
            height = pic.height;
            progress.update("decoded " + std::to_string(written) + " pictures");
            // The answer stops the decoding at the limit: with --max 3 the third call makes
            // written 3 and returns false, so no fourth file is begun. A limit of 0 keeps it true.
            return limit == 0 || written < limit;
        });
        progress.finish();
        if (total == 0)
            throw std::runtime_error(path + ": holds no picture that could be decoded");
        say("wrote " + std::to_string(written) + " pictures of " + std::to_string(width) + "x" +
            std::to_string(height) + " to " + out_dir);
        return 0;
    };
}

TARN_SUBCOMMAND(decode, "Decode every picture of a .mpg or .mov recording to numbered bitmaps",
                setup_decode);
