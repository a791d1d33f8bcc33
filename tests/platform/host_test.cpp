// The script host and self-registration, end to end through the real tarn
// binary, plus the statement parser on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/statement.h"

namespace fs = std::filesystem;
using namespace tarn::host;

namespace {

// Unset and empty variables look the same to callers: both give "". The null check is needed
// because building a std::string from a null pointer is undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// status is the command's exit code, or -1 when the pipe could not be opened or the shell did not
// exit normally. Tests that expect 0 or 1 therefore fail in those cases too.
struct Ran {
    int status;
    std::string out;
};

// Runs a shell command (its paths are quoted), capturing standard output.
Ran shell(const std::string& cmd) {
    Ran r{-1, {}};
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    // Reading goes on until end of file before pclose. Closing the pipe earlier could stop a
    // command that is still writing, and its exit status would change.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = ::pclose(p);
    // pclose returns a packed wait status, so the exit code has to be extracted, and it has a
    // meaning only if the process exited by itself.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The registry file in dir is what links the separate tarn processes a test starts. The process id
// keeps test binaries running at the same time apart, and removing the folder after each test lets
// the next one start with nothing registered.
class HostScript : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("tarn-host-test-" + std::to_string(::getpid()));
    // The test binary lands beside tarn; the source folder is compiled in.
    fs::path bin = env("TARN_BIN_DIR").empty() ? fs::read_symlink("/proc/self/exe").parent_path()
                                               : fs::path(env("TARN_BIN_DIR"));
    fs::path src = TARN_TEST_SOURCE_DIR;
    void SetUp() override {
        fs::create_directories(dir);
        // A fatal failure here skips the test body, while TearDown still runs and removes the
        // folder.
        ASSERT_FALSE(bin.empty());
        ASSERT_FALSE(src.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
    // Every command gets its own registry file and runs in the temp folder.
    std::string tarn(const std::string& args) {
        // The cd makes relative names in scripts and arguments land in dir. The trailing 2>&1
        // merges error text into the captured output, so tests can compare messages from either
        // stream.
        return "cd '" + dir.string() + "' && TARN_REGISTRY='" + (dir / "registry").string() +
               "' '" + (bin / "tarn").string() + "' " + args + " 2>&1";
    }
    // The same with one line on standard input.
    std::string tarn_with_input(const std::string& args, const std::string& line) {
        // The line is an argument of printf and not its format, so percent signs and backslashes
        // pass unchanged. The parentheses matter: a pipe binds tighter than &&, so without them
        // the line would go to cd and not to tarn.
        return "printf '%s\\n' '" + line + "' | (" + tarn(args) + ")";
    }
};

// The steps depend on their order: creation fails, works after register, and fails again after
// unregister. Each step is a new process, so only the registry file can carry the change.
TEST_F(HostScript, RegisteredProbeIsDrivenByTheCommittedScriptThenUnregistered) {
    const std::string module = (bin / "testmodules" / "libtarnprobe.so").string();
    // The probe lives outside the tarn folder: only registration can find it.
    Ran before = shell(tarn_with_input("host -", "create p PROBE.ProbeCtrl.1"));
    EXPECT_EQ(before.out, "error: class not registered: PROBE.ProbeCtrl.1\n");

    Ran reg = shell(tarn("register '" + module + "'"));
    ASSERT_EQ(reg.status, 0) << reg.out;
    const std::string registry = slurp(dir / "registry");
    EXPECT_NE(registry.find("ProgID = PROBE.ProbeCtrl.1"), std::string::npos);
    EXPECT_NE(registry.find("InprocServer32 = " + module), std::string::npos);
    EXPECT_NE(registry.find("ThreadingModel = Apartment"), std::string::npos);
    EXPECT_NE(registry.find("1 = 131473"), std::string::npos);  // 0x20191

    Ran host = shell(tarn("host '" + (src / "tests/platform/probe.host").string() + "'"));
    EXPECT_EQ(host.out, slurp(src / "tests/platform/probe.expected"));
    EXPECT_EQ(host.status, 1);  // some statements failed, on purpose

    // The screenshot is a real picture of the resized window.
    Ran probe = shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                      (dir / "probe.png").string() + "'");
    // csv=p=0 drops the section name, which leaves just "width,height" and a newline.
    EXPECT_EQ(probe.out, "64,48\n");

    Ran unreg = shell(tarn("unregister '" + module + "'"));
    ASSERT_EQ(unreg.status, 0) << unreg.out;
    // The search is case sensitive, so it finds the PROBE of the ProgID but would not match the
    // lower-case module file name.
    EXPECT_EQ(slurp(dir / "registry").find("PROBE"), std::string::npos);
    Ran after = shell(tarn_with_input("host", "create p {6A1E0C52-3B7D-4F0E-9C11-5D2A7E410004}"));
    EXPECT_EQ(after.status, 1);
}

TEST_F(HostScript, RegisterWithoutModulesTakesTheKitsControlsBesideTarn) {
    if (!fs::exists(bin / "libtarncontrol.so") || !fs::exists(bin / "libtarnvideo.so"))
        GTEST_SKIP() << "the control modules are not in this build";
    Ran reg = shell(tarn("register"));
    ASSERT_EQ(reg.status, 0) << reg.out;
    const std::string registry = slurp(dir / "registry");
    // The square brackets make this match a section header only. A mere mention such as "ProgID =
    // VIDEO.VideoCtrl.1" would not satisfy it.
    for (const char* progid : {"CONTROL.ControlCtrl.1", "CONTROL.ControlPropPage.1",
                               "VIDEO.VideoCtrl.1", "VIDEO.VideoPropPage.1"})
        EXPECT_NE(registry.find(std::string("[") + progid + "]"), std::string::npos) << progid;
    Ran unreg = shell(tarn("unregister"));
    ASSERT_EQ(unreg.status, 0) << unreg.out;
    EXPECT_EQ(slurp(dir / "registry").find("CLSID"), std::string::npos);
    Ran missing = shell(tarn("register '" + (dir / "nothing.so").string() + "'"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("cannot load module"), std::string::npos) << missing.out;
}

TEST_F(HostScript, AllStatementsSucceedingExitsZero) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before tarn reads it.
    std::ofstream(dir / "ok.host") << "# nothing but fine statements\n\ndepth 16\npump 1\n";
    Ran r = shell(tarn("host ok.host"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The comment and the blank line print nothing; depth and pump print one "ok" each.
    EXPECT_EQ(r.out, "ok\nok\n");
}

TEST(Statement, ParsesEachForm) {
    using K = Statement::Kind;
    struct Case {
        const char* line;
        K kind;
        const char* name;
        const char* member_or_target;
        std::vector<std::string> args;
    };
    // The escape case passes an explicit length of 12 because its expected text ends in a NUL
    // byte, where a plain C string would stop. Numeric operands, as in "pump 250" or "invoke c
    // -552", do not count as args, so those rows expect an empty list.
    const Case cases[] = {
        {"", K::empty, "", "", {}},
        {"   # only a comment", K::empty, "", "", {}},
        {"create v VIDEO.VideoCtrl.1", K::create, "v", "VIDEO.VideoCtrl.1", {}},
        {"create c {6A1E0C52-3B7D-4F0E-9C11-5D2A7E410004}",
         K::create,
         "c",
         "{6A1E0C52-3B7D-4F0E-9C11-5D2A7E410004}",
         {}},
        {"c.PTZControl 0 1 -1", K::call, "c", "PTZControl", {"0", "1", "-1"}},
        {"c.SetCaption 2 \"Back door\" # comment", K::call, "c", "SetCaption", {"2", "Back door"}},
        {"c.SetCaption 2 \"a#b\"", K::call, "c", "SetCaption", {"2", "a#b"}},
        {"c.GetTime", K::call, "c", "GetTime", {}},
        {"v.GetAckstr = \"x\"", K::assign, "v", "GetAckstr", {"x"}},
        {"invoke c -552", K::invoke, "c", "", {}},
        {"c.X \"\\\\ \\\" \\n \\r \\t \\x41\\x00\"",
         K::call,
         "c",
         "X",
         {std::string("\\ \" \n \r \t A\0", 12)}},
        {"\tpump 250\r", K::pump, "", "", {}},
        {"screenshot v out.png", K::screenshot, "v", "out.png", {}},
        {"release v", K::release, "v", "", {}},
        {"help v", K::help, "v", "", {}},
        {"c.Echo \"\"", K::call, "c", "Echo", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = parse_statement(c.line);
        // The message after << is evaluated only on failure. Otherwise std::get<ParseError> would
        // throw on a line that parsed.
        ASSERT_TRUE(std::holds_alternative<Statement>(r)) << std::get<ParseError>(r).message;
        const Statement& st = std::get<Statement>(r);
        EXPECT_EQ(st.kind, c.kind);
        EXPECT_EQ(st.name, c.name);
        // Calls and assignments keep the part after the dot in member; the other kinds are
        // compared through target, which is empty for statements such as pump.
        EXPECT_EQ(st.kind == K::call || st.kind == K::assign ? st.member : st.target,
                  c.member_or_target);
        std::vector<std::string> args;
        for (auto& a : st.args)
            args.push_back(a.text);
        EXPECT_EQ(args, c.args);
    }
    // 17 becomes number, so args holds 2002 and then the quoted x at index 1. The quoted flag
    // keeps "x" distinguishable from a bare word.
    auto inv = std::get<Statement>(parse_statement("invoke c 17 2002 \"x\""));
    EXPECT_EQ(inv.number, 17);
    EXPECT_TRUE(inv.args[1].quoted);
    // The "= VALUE" form sets put, and the value becomes the first argument.
    auto put = std::get<Statement>(parse_statement("invoke c -501 = 255"));
    EXPECT_TRUE(put.put);
    EXPECT_EQ(put.args.at(0).text, "255");
    auto rs = std::get<Statement>(parse_statement("resize v 640 480"));
    EXPECT_EQ(rs.width, 640);
    EXPECT_EQ(rs.height, 480);
}

TEST(Statement, RejectsMalformedLinesWithAReason) {
    // Each reason is a fragment of the expected message. 99999999999 does not fit in 32 bits and
    // must be refused, not wrapped, and a line ending in a lone backslash has its own reason,
    // apart from a missing closing quote.
    const std::pair<const char*, const char*> cases[] = {
        {"c.X \"open", "unterminated"},
        {"c.X \"bad \\q\"", "unknown escape"},
        {"c.X \"\\x4\"", "two hex digits"},
        {"c.X \"\\", "unfinished escape"},
        {"c.X \"a\"b", "after a closing quote"},
        {"c.X a\"b\"", "quote inside a word"},
        {"c.X = ", "usage: NAME.Member = VALUE"},
        {"c.X = 1 2", "usage: NAME.Member = VALUE"},
        {".X 1", "NAME.Member"},
        {"c. 1", "NAME.Member"},
        {"1c.X", "NAME.Member"},
        {"create v", "usage: create"},
        {"create \"v\" X.Y.1", "usage: create"},
        {"invoke c abc", "usage: invoke"},
        {"invoke c 99999999999", "usage: invoke"},
        {"invoke c 3 = 1 2", "usage: invoke NAME DISPID = VALUE"},
        {"pump -1", "usage: pump"},
        {"pump 1 2", "usage: pump"},
        {"depth 8", "usage: depth"},
        {"resize v 10", "usage: resize"},
        {"resize v 99999 10", "usage: resize"},
        {"screenshot v", "usage: screenshot"},
        {"frobnicate", "unknown statement"},
        {"\"quoted\"", "cannot start with quoted"},
    };
    for (auto& [line, reason] : cases) {
        SCOPED_TRACE(line);
        auto r = parse_statement(line);
        ASSERT_TRUE(std::holds_alternative<ParseError>(r));
        EXPECT_NE(std::get<ParseError>(r).message.find(reason), std::string::npos)
            << std::get<ParseError>(r).message;
    }
}

TEST(Statement, QuotedTextRoundTripsEveryByte) {
    std::string all;
    // The counter is an int because an 8-bit type could never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string q = quote(all);
    // Bytes from 0x80 up fail this test whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7E).
    for (char ch : q)
        EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "printable output only";
    auto r = parse_statement("x.Y " + q);
    ASSERT_TRUE(std::holds_alternative<Statement>(r));
    // std::string comparison includes the length, so the NUL at index 0 and all 255 bytes after it
    // must survive.
    EXPECT_EQ(std::get<Statement>(r).args.at(0).text, all);
}

}  // namespace
