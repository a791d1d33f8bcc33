/*
 * Runs programs for the tests and gathers what they print, with small file helpers beside that.
 * run() makes three pipes, hands the child's ends to spawn(), then reads output and errors
 * together until both close or the time limit passes, and finally reaps the child. spawn() builds
 * the child's environment from this process's own plus the caller's changes. A caller that uses
 * spawn() directly gets a pid and has to wait for it itself.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tarn::test {

// TARN_BIN_DIR wins when it is set. Otherwise the folder comes from this process's own
// /proc/self/exe link, and if that cannot be read, the current folder is used.
std::string bin_dir() {
    if (const char* dir = std::getenv("TARN_BIN_DIR"))
        return dir;
    // Every executable of the build lands in one folder, this test's too.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

std::string tarn_binary() {
    return bin_dir() + "/tarn";
}

namespace {

// The environment for a child: ours with the changes applied.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    // No registry that the user or another build wrote: the controls come
    // from the modules beside the binary under test.
    std::erase_if(env, [](const std::string& e) { return e.rfind("TARN_REGISTRY=", 0) == 0; });
    env.push_back("TARN_REGISTRY=/nonexistent/tarn-test-" + std::to_string(getpid()) + "/registry");
    // Applied after the registry default above, so a test can still set or remove TARN_REGISTRY
    // itself.
    for (const auto& c : changes) {
        std::string name = c[0] == '-' ? c.substr(1) : c.substr(0, c.find('='));
        // The old entry goes first so that a name never appears twice. Comparing with the "="
        // included keeps a change to TARN from removing TARN_PASSWORD.
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (c[0] != '-')
            env.push_back(c);
    }
    return env;
}

}  // namespace

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes,
          int in_fd, int out_fd, int err_fd) {
    // posix_spawn, not fork: the tests run simulator threads, and a forked
    // child of a threaded process may not call anything but exec safely.
    std::vector<std::string> env = child_environment(env_changes);
    std::vector<char*> envp, args;
    // envp and args point into the strings of env and argv, so neither may change or go away
    // before posix_spawnp returns.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made in the child does not inherit close-on-exec, so a pipe end opened with
    // O_CLOEXEC still works as stream 0, 1 or 2.
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: no controlling terminal, so a password prompt
    // can never reach the terminal of whoever runs the tests.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // A name without a slash, such as "ffmpeg", is looked up in PATH. Failure comes back as the
    // return value, not through errno.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              int timeout_seconds, const std::string& stdin_text) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps stray copies of these ends out of this child and of others started
    // meanwhile. A leftover write end would hold the pipe open and delay its end of file.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = spawn(argv, env, in_pipe[0], out_pipe[1], err_pipe[1]);
    // The parent's copies of the child's ends must be closed here, or the reads below would never
    // see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    // The text is written whole before any output is read, so it should fit in the pipe's buffer.
    if (!stdin_text.empty()) {
        ssize_t ignored = write(in_pipe[1], stdin_text.data(), stdin_text.size());
        (void)ignored;
    }
    // Gives the child end of file on its input, also when there was no text.
    close(in_pipe[1]);
    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool out_open = true, err_open = true, killed = false;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        // poll ignores an entry with a negative descriptor, so a closed stream no longer wakes the
        // loop.
        if (!out_open)
            fds[0].fd = -1;
        if (!err_open)
            fds[1].fd = -1;
        // The wait is cut to at most 500 ms, which also keeps the value within an int. A failed
        // poll, for example one interrupted by a signal, goes back to the deadline check.
        if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 500))) < 0)
            continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A writer that has closed may be reported by POLLHUP alone; the read then returns 0
            // and marks the stream as closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    // Collects the child on the killed path too, so that no zombie is left.
    waitpid(pid, &status, 0);
    if (killed) {
        r.status = 128 + SIGKILL;
    } else if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.status = 128 + WTERMSIG(status);
    }
    return r;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// -nostdin and -y keep ffmpeg from waiting for an answer. A run past 60 seconds is killed and
// counts as false.
bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, 60).status == 0;
}

}  // namespace tarn::test
