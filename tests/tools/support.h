// Helpers shared by the front end's tests: the shared temporary folder,
// running a command with a time limit, and making media with ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarn::test {

using tarn::testing::TempDir;

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv with environment changes ("NAME=value" sets, "-NAME" removes) and a time
// limit; the process is killed when the limit passes (status 128 + 9).
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              int timeout_seconds = 60, const std::string& stdin_text = {});

// Starts argv with environment changes as for run(); a negative fd leaves
// that stream as it is. Returns the child's pid.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes,
          int in_fd = -1, int out_fd = -1, int err_fd = -1);

// The build's folder of executables, and the `tarn` binary in it.
std::string bin_dir();
std::string tarn_binary();

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// ffmpeg with -loglevel error -y and the given arguments; true on success.
bool ffmpeg(const std::vector<std::string>& args);

}  // namespace tarn::test
