// The shared temporary folder, and a way to run the independent tools
// (ffmpeg, ffprobe, python3) and read what they print.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace video::testing {

using tarn::testing::TempDir;

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command (stderr joined to stdout) and collects its output.
inline CommandResult RunCommand(const std::string& cmd) {
    CommandResult r;
    std::FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool HaveTool(const std::string& tool) {
    return RunCommand("command -v " + tool + " >/dev/null").status == 0;
}

}  // namespace video::testing
