/*
 * Obtains the login password from the environment or a terminal prompt, and registers the user
 * option. resolve_password tries the variable first and otherwise opens /dev/tty, using that one
 * descriptor for prompt and input, so redirected standard streams do not get in the way.
 * read_secret_line holds an EchoOff while it reads, so echo returns on a normal end and on a throw
 * alike.
 */
#include "credentials.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tarn::front {

void add_user_option(CLI::App& sub, Credentials& creds) {
    sub.add_option("--user", creds.user,
                   "User name for the device login (the password is read from TARN_PASSWORD "
                   "or asked for on the terminal)")
        ->capture_default_str();
}

namespace {

// Restores the terminal's echo however the read ends.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // ECHONL still shows the Enter key's newline, so later output starts on a fresh line.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also discards input typed before echo went off. When in_fd is no terminal,
            // active_ stays false and the destructor changes nothing.
            active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::string read_secret_line(int in_fd, int out_fd, const std::string& prompt) {
    if (!prompt.empty() && write(out_fd, prompt.data(), prompt.size()) < 0) {
        throw std::runtime_error("cannot write the password prompt");
    }
    EchoOff quiet(in_fd);
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t n = read(in_fd, &c, 1);
        if (n < 0)
            throw std::runtime_error("cannot read the password");
        // End of input finishes the line as a newline does, so an empty source gives an empty
        // password.
        if (n == 0 || c == '\n')
            break;
        if (c != '\r')
            line.push_back(c);
        // Checked after the append: 4096 characters pass, the 4097th throws.
        if (line.size() > 4096)
            throw std::runtime_error("password line too long");
    }
    return line;
}

void resolve_password(Credentials& creds) {
    if (const char* env = std::getenv("TARN_PASSWORD")) {
        creds.password = env;
        return;
    }
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw std::runtime_error("no password: set TARN_PASSWORD or run on a terminal");
    }
    try {
        creds.password = read_secret_line(tty, tty, "Password for " + creds.user + ": ");
    } catch (...) {
        close(tty);
        throw;
    }
    close(tty);
}

}  // namespace tarn::front
