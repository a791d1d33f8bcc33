// Login credentials for the device subcommands. The user name comes from
// --user; the password only from TARN_PASSWORD or a no-echo prompt on the
// terminal, so it never sits in the shell history or the process list.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tarn::front {

struct Credentials {
    std::string user = "admin";
    std::string password;
};

// Declares --user on a subcommand; the value lands in creds.user.
void add_user_option(CLI::App& sub, Credentials& creds);

// Fills creds.password: TARN_PASSWORD when set (even empty), else a prompt on
// /dev/tty with echo off. Throws std::runtime_error when neither is possible.
void resolve_password(Credentials& creds);

// Reads one line from fd with terminal echo switched off (when fd is a
// terminal); the line ending is dropped. Exposed for tests.
std::string read_secret_line(int in_fd, int out_fd, const std::string& prompt);

}  // namespace tarn::front
