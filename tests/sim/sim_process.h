// Runs `tarn sim` as a child process for tests, its output in files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace simtest {

std::string tarn_binary();

struct SimProcess {
    pid_t pid = -1;
    std::filesystem::path dir;
    rusage usage{};  // the child's resource use, once it has ended

    SimProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::string read(const char* name) const;  // "out" or "err"
    // Waits for the "listening on" line; 0 on timeout.
    std::uint16_t port(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Sends `sig` (0: none) and waits for the exit status; -1 if it does not end in time.
    int stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(5));
};

}  // namespace simtest
