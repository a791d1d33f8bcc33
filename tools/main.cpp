/*
 * Builds the command line from the registered subcommands, parses it and runs the chosen one. The
 * exit status is the runner's own result, 1 when it throws, and 2 for a usage error.
 */
#include "subcommand.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

namespace tarn::cli {
// The function-local static is built on first use, so static initialisers may register commands in
// whatever order they run.
std::vector<Subcommand>& subcommands() {
    static std::vector<Subcommand> all;
    return all;
}
}  // namespace tarn::cli

int main(int argc, char** argv) {
    using namespace tarn::cli;
    CLI::App app{"tarn: client kit for networked video recorders"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "tarn 0.1.0");

    auto& all = subcommands();
    // Sorting makes the help order independent of the registration order.
    std::sort(all.begin(), all.end(),
              [](const Subcommand& a, const Subcommand& b) { return a.name < b.name; });
    std::map<CLI::App*, Runner> runners;
    std::map<CLI::App*, std::string> names;
    for (auto& cmd : all) {
        CLI::App* sub = app.add_subcommand(cmd.name, cmd.summary);
        // setup declares the options before parsing and returns the function to run afterwards.
        runners[sub] = cmd.setup(*sub);
        names[sub] = cmd.name;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end with 0; every usage error with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    for (auto& [sub, run] : runners) {
        if (!sub->parsed())
            continue;
        try {
            return run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarn %s: %s\n", names[sub].c_str(), e.what());
            return 1;
        }
    }
    return 2;
}
