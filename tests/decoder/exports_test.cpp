// libtarnvid.so exports exactly the eight calls, unmangled.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

// Compared as a whole set, so an extra export fails the test just as a lost one does.
const std::set<std::string> kExports = {"mpeg_init",      "mpeg_decode",    "mpeg_play",
                                        "mpeg_exit",      "mpeg_file_init", "mpeg_file_decode",
                                        "mpeg_file_play", "mpeg_file_exit"};

// The library lands beside the test executables; TARN_BIN_DIR overrides.
std::string library_path() {
    if (const char* bin = std::getenv("TARN_BIN_DIR"))
        return std::string(bin) + "/libtarnvid.so";
    // Going through the running executable's own link makes the path independent of the working
    // directory.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libtarnvid.so")
        .string();
}

TEST(SharedLibrary, DefinesExactlyTheEightExports) {
    // Error output is merged in, so a failure of nm shows up in the assertion messages.
    std::string command = "nm -D --defined-only '" + library_path() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> defined;
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields are not symbol entries and are passed over.
        if (!(fields >> address >> type >> name))
            continue;
        // Absolute linker markers (_edata, _end, __bss_start) are no code of ours.
        if (type == "A")
            continue;
        defined.insert(name);
    }
    // The exit status is checked before the names, because text from a failed nm could have been
    // parsed as symbols.
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(defined, kExports) << output;
}

TEST(SharedLibrary, EachExportResolvesByItsCName) {
    // RTLD_NOW binds every undefined function at load, so a missing dependency fails here and not
    // at a later call.
    void* library = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kExports)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(library, "tarnvid_yuv420_to_bgr"), nullptr) << "internal helper is visible";
    dlclose(library);
}

}  // namespace
