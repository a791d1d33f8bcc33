// The command line's contract: --help everywhere, 2 for usage errors, 1 with
// one line of reason for failures, 0 for success.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using tarn::test::run;
using tarn::test::tarn_binary;

// Checks the top-level help first, then runs each listed subcommand with --help. The list is kept
// by hand, so a new subcommand is covered here once its name is added.
TEST(Cli, EverySubcommandHasHelp) {
    auto top = run({tarn_binary(), "--help"});
    ASSERT_EQ(top.status, 0);
    for (const char* cmd : {"demo", "view", "record", "snapshot", "status", "ptz", "alarm", "clock",
                            "caption", "reset", "play", "decode", "info"}) {
        EXPECT_NE(top.out.find(cmd), std::string::npos) << cmd << " missing from --help";
        auto r = run({tarn_binary(), cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd;
    }
}

TEST(Cli, ExitStatusTellsUsageFromFailure) {
    tarn::test::TempDir dir;
    tarn::test::write_file(dir.file("junk.bin"), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"info"}, 2, "FILE is required"},
        {{"info", "a", "b"}, 2, ""},
        {{"nosuchcommand"}, 2, ""},
        {{"ptz", "127.0.0.1", "sideways", "1"}, 2, "sideways"},
        {{"alarm", "127.0.0.1", "1", "maybe"}, 2, ""},
        {{"info", dir.file("missing.mov")}, 1, "tarn info: cannot open"},
        {{"info", dir.file("junk.bin")}, 1, "not a movie"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {tarn_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv, {"TARN_PASSWORD=x"});
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        // Rows with an empty says check the status alone, because a search for an empty string
        // matches at position 0.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The first newline must also be the last character: in "abc\n" it sits at 3, and the size
        // minus 1 is 3. Empty output would satisfy this comparison too, both sides being npos, so
        // it is the text check above that rules silence out.
        if (c.status == 1) {
            // One line of reason, nothing more.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
}
