// The `tarn` front end is one executable; each subcommand lives in its own
// cmd_*.cpp file and registers itself here at static-initialisation time, so
// adding a subcommand never touches main.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tarn::cli {

// Called once with the subcommand's CLI11 app to declare its options; returns
// the function that runs it after parsing. The runner's result is the exit
// status (0 success). A runner may throw std::exception; main prints
// "tarn NAME: <what>" and exits 1.
using Runner = std::function<int()>;
using Setup = std::function<Runner(CLI::App& sub)>;

struct Subcommand {
    std::string name;
    std::string summary;
    Setup setup;
};

std::vector<Subcommand>& subcommands();

struct Registrar {
    Registrar(std::string name, std::string summary, Setup setup) {
        subcommands().push_back({std::move(name), std::move(summary), std::move(setup)});
    }
};

}  // namespace tarn::cli

// TARN_SUBCOMMAND(demo, "summary", [](CLI::App& sub) { ...; return [&]{ return 0; }; });
#define TARN_SUBCOMMAND(ident, summary, setup)                    \
    static const ::tarn::cli::Registrar tarn_subcommand_##ident { \
#ident, summary, setup                                    \
    }
