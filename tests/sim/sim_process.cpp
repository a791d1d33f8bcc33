/*
 * Runs the tarn binary's `sim` command in a forked child whose stdout and stderr go to files in a
 * temporary directory. port() polls the output file until the listening line appears, and stop()
 * signals the child and reaps it. Once reaped, pid becomes -1, so neither a second stop() nor the
 * destructor touches a process id that may have been reused. The destructor kills a child still
 * running and deletes the directory, so output must be read before then.
 */
#include "sim_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace simtest {

// The tests are built beside `tarn`.
std::string tarn_binary() {
    // The variable takes precedence; otherwise the binary is looked for beside the running test
    // executable.
    if (const char* dir = std::getenv("TARN_BIN_DIR")) {
        return std::string(dir) + "/tarn";
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tarn").string();
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    char pattern[] = "/tmp/simtest-cli-XXXXXX";
    dir = ::mkdtemp(pattern);
    // Everything the child needs is prepared before fork.
    std::string bin = tarn_binary(), sub = "sim";
    std::string out = (dir / "out").string(), err = (dir / "err").string();
    // argv holds pointers into bin, sub and args, so these must stay alive and unchanged until
    // execv.
    std::vector<char*> argv{bin.data(), sub.data()};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        for (const std::string& e : env) {
            ::putenv(const_cast<char*>(e.c_str()));
        }
        ::execv(bin.c_str(), argv.data());
        // Reached only if execv failed. _Exit skips the exit handlers and stream buffers copied
        // from the parent.
        std::_Exit(127);
    }
}

SimProcess::~SimProcess() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
}

std::string SimProcess::read(const char* name) const {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint16_t SimProcess::port(std::chrono::milliseconds timeout) const {
    std::regex listening("listening on [0-9.]+:([0-9]+)");
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        std::smatch m;
        std::string text = read("out");
        if (std::regex_search(text, m, listening)) {
            return static_cast<std::uint16_t>(std::stoi(m[1]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int SimProcess::stop(int sig, std::chrono::milliseconds timeout) {
    if (pid <= 0) {
        return -1;
    }
    if (sig != 0) {
        ::kill(pid, sig);
    }
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            pid = -1;
            // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace simtest
