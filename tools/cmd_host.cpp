// `tarn host [SCRIPT]`: the script host. Reads statements from SCRIPT (or
// standard input) and drives controls with them on this thread.
#include "subcommand.h"

#if defined(TARN_HAVE_TARNHOST)
#include <platform/container.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/script_host.h"

// Sets up the options of the script host and returns a runner that feeds it a stream of
// statements. The option values sit behind shared pointers: the parser fills them after this
// lambda has returned, and the runner's by-value capture keeps them alive until it reads them. The
// exit status is whatever the host's run returns.
TARN_SUBCOMMAND(host, "Run a script of statements against the kit's controls", [](CLI::App& sub) {
    auto script = std::make_shared<std::string>("-");
    auto width = std::make_shared<int>(352);
    auto height = std::make_shared<int>(288);
    auto depth = std::make_shared<int>(32);
    sub.add_option("script", *script, "statement file, or - for standard input")
        ->capture_default_str();
    sub.add_option("--width", *width, "window width of each control")
        ->check(CLI::Range(0, 16384))
        ->capture_default_str();
    sub.add_option("--height", *height, "window height of each control")
        ->check(CLI::Range(0, 16384))
        ->capture_default_str();
    sub.add_option("--depth", *depth, "screen depth in bits")
        ->check(CLI::IsMember({16, 24, 32}))
        ->capture_default_str();
    sub.footer(
        "Statements, one a line (# starts a comment; \"text\" may hold spaces and \\\\ \\\" \\n "
        "\\r \\t \\xHH):\n"
        "  create NAME PROGID|{CLSID}     NAME.Member ARG...     NAME.Member = VALUE\n"
        "  invoke NAME DISPID ARG...      invoke NAME DISPID = VALUE     pump MS\n"
        "  resize NAME W H                "
        "depth 16|24|32     screenshot NAME FILE   release NAME   help NAME\n"
        "Exit status 1 when any statement failed.");
    return [=] {
        tarn::host::HostOptions options;
        // Gives the host the program's own folder as a fallback, so the result does not hang on
        // the current directory alone.
        options.fallback_dirs = {tarn::platform::executable_dir()};
        options.width = *width;
        options.height = *height;
        options.depth = *depth;
        tarn::host::ScriptHost host(std::cout, options);
        // The default "-" selects standard input, so a file of that very name has to be given as
        // ./- instead. A script that cannot be opened ends in an exception before any statement
        // runs.
        if (*script == "-")
            return host.run(std::cin);
        std::ifstream in(*script);
        if (!in)
            throw std::runtime_error("cannot open " + *script);
        return host.run(in);
    };
});
#endif
