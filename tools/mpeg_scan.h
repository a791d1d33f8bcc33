// Looks through an MPEG-1 recording without decoding it: which layer it is
// (bare video or a system stream), the first sequence header's picture size
// and rate, and how many sequences, groups and pictures of each type it holds.
#pragma once

#include "byte_source.h"

#include <cstdint>

namespace tarn::front {

struct MpegInfo {
    bool system_stream = false;  // starts with a pack header
    bool has_sequence = false;
    int width = 0;
    int height = 0;
    int aspect_code = 0;
    int rate_code = 0;
    double frame_rate = 0;      // 0 for a reserved code
    std::int64_t bit_rate = 0;  // bits per second; 0 when variable (the all-ones code)
    long sequences = 0;
    long groups = 0;
    long pictures = 0;
    long intra = 0, predicted = 0, bidirectional = 0, dc_only = 0;
    long end_codes = 0;
    long packs = 0;          // system stream pack headers
    long video_packets = 0;  // system stream video packets (stream ids E0-EF)
};

MpegInfo scan_mpeg(ByteSource& src);

// Frames per second for picture_rate codes 1-8; 0 otherwise.
double mpeg_frame_rate(int code);

}  // namespace tarn::front
