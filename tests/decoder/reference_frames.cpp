/*
 * Supplies the material the decoder tests compare against. One path runs ffmpeg on a stream, cuts
 * its raw planar output into pictures and converts each to BGR; psnr then scores two such images.
 * The other path scans an elementary stream for start codes and rebuilds one standalone input per
 * picture. Failures of the ffmpeg path come back as text in `error` with no pictures, so a caller
 * has to look there before using `bgr`.
 */
#include "tests/decoder/reference_frames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "decoder/colour_convert.h"

namespace tarn::test {

// Without TARN_SOURCE_DIR the path is relative, so the tests must then run from the source root.
std::string fixture_path(const std::string& name) {
    const char* root = std::getenv("TARN_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/decoder/fixtures/" + name;
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ReferenceFrames ffmpeg_reference(const std::string& path, int width, int height) {
    ReferenceFrames out;
    out.width = width;
    out.height = height;
    // Pictures go to a temporary file so the pipe carries only ffmpeg's messages.
    char tmpl[] = "/tmp/tarn-ffmpeg-XXXXXX";
    // mkstemp creates the file and writes its final name into tmpl. Only the name is needed from
    // here on, and since the file already exists ffmpeg needs -y to overwrite it.
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        out.error = "cannot create a temporary file";
        return out;
    }
    close(fd);
    std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -y -i '" + path +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + tmpl +
                          "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        out.error = "cannot start ffmpeg";
        std::remove(tmpl);
        return out;
    }
    std::string messages;
    char chunk[256];
    // Reading to the end before pclose keeps ffmpeg from blocking on a full pipe.
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        messages += chunk;
    int status = pclose(pipe);
    Bytes yuv = read_file(tmpl);
    std::remove(tmpl);
    if (status != 0) {
        out.error =
            "ffmpeg failed (status " + std::to_string(status) + "; is it installed?): " + messages;
        return out;
    }
    const size_t y_size = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Chroma planes round up for odd sizes: a width of 175 has 88 chroma columns. At 176x144 one
    // picture takes 25344 + 2 * 6336 = 38016 bytes.
    const int c_width = (width + 1) / 2;
    const int c_height = (height + 1) / 2;
    const size_t c_size = static_cast<size_t>(c_width) * static_cast<size_t>(c_height);
    const size_t picture = y_size + 2 * c_size;
    if (yuv.empty() || yuv.size() % picture != 0) {
        out.error = "ffmpeg output of " + std::to_string(yuv.size()) +
                    " bytes is no whole number of pictures";
        return out;
    }
    for (size_t at = 0; at < yuv.size(); at += picture) {
        const uint8_t* y = yuv.data() + at;
        Bytes bgr(y_size * 3);
        tarnvid_yuv420_to_bgr(y, y + y_size, y + y_size + c_size, width, c_width, width, height,
                              bgr.data(), width * 3);
        out.bgr.push_back(std::move(bgr));
    }
    return out;
}

double psnr(const Bytes& a, const Bytes& b) {
    // Images that cannot be compared get the worst score, so a minimum-PSNR check fails on them.
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0.0)
        return 99.0;
    double mse = sum / static_cast<double>(a.size());
    // An error of 1 in every byte has an mse of 1 and gives about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// Offsets of every start code prefix 00 00 01 xx, with xx.
std::vector<std::pair<size_t, uint8_t>> start_codes(const Bytes& s) {
    std::vector<std::pair<size_t, uint8_t>> codes;
    // A prefix at the very end with no code byte after it is not reported.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            codes.emplace_back(i, s[i + 3]);
            i += 3;
        }
    }
    return codes;
}

}  // namespace

std::vector<Bytes> self_contained_pictures(const Bytes& stream) {
    auto codes = start_codes(stream);
    std::vector<Bytes> pictures;
    size_t seq_begin = 0, seq_end = 0;
    bool have_seq = false;
    for (size_t k = 0; k < codes.size(); ++k) {
        auto [at, code] = codes[k];
        if (code == 0xB3) {  // the latest sequence header rules the pictures after it
            seq_begin = at;
            // Extension (B5) and user data (B2) sections that follow the header are copied along
            // with it.
            size_t n = k + 1;
            while (n < codes.size() && (codes[n].second == 0xB5 || codes[n].second == 0xB2))
                ++n;
            seq_end = n < codes.size() ? codes[n].first : stream.size();
            have_seq = true;
        }
        if (code != 0x00 || !have_seq)
            continue;
        size_t begin = at;
        // A group header is taken along only when it directly precedes the picture.
        if (k > 0 && codes[k - 1].second == 0xB8)
            begin = codes[k - 1].first;
        // Slices are 01 to AF; the first other code ends the picture. Pictures before any sequence
        // header were skipped above.
        size_t n = k + 1;
        while (n < codes.size() && codes[n].second >= 0x01 && codes[n].second <= 0xAF)
            ++n;
        size_t end = n < codes.size() ? codes[n].first : stream.size();
        Bytes unit(stream.begin() + static_cast<long>(seq_begin),
                   stream.begin() + static_cast<long>(seq_end));
        unit.insert(unit.end(), stream.begin() + static_cast<long>(begin),
                    stream.begin() + static_cast<long>(end));
        const uint8_t trailer[] = {0, 0, 0, 0, 0, 1, 0xB7, 0xFF};
        unit.insert(unit.end(), trailer, trailer + sizeof trailer);
        pictures.push_back(std::move(unit));
    }
    return pictures;
}

}  // namespace tarn::test
