#include "subcommand.h"

#include <cstdio>

// `tarn about`: what this build is. Kept tiny; it proves the front end links.
TARN_SUBCOMMAND(about, "Print what this build of the kit contains", [](CLI::App&) {
    return [] {
        std::puts(
            "tarn 0.1.0: MPEG-1 intra decoder, JPEG library, video and device controls, "
            "device simulator");
        return 0;
    };
});
