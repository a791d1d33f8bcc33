// `tarn register [MODULE...]` and `tarn unregister [MODULE...]`: run a
// control module's own DllRegisterServer / DllUnregisterServer against the
// registry file ($TARN_REGISTRY, or the per-user default). Without modules,
// the kit's control modules built beside tarn.
#include "subcommand.h"

#if defined(TARN_HAVE_TARNPLATFORM)
#include <platform/container.h>
#include <platform/settings.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads each control module and calls its own register or unregister entry. Both subcommands share
// one code path and differ in a single flag; modules named on the command line replace the default
// list, which holds the kit modules that exist beside the executable. A module that fails is
// reported and the rest still run, so one bad file costs the exit status and not the others'
// registration.
std::vector<std::string> kit_modules() {
    std::vector<std::string> out;
    const std::string dir = tarn::platform::executable_dir();
    for (const char* name : {"libtarncontrol.so", "libtarnvideo.so"}) {
        if (std::filesystem::exists(dir + "/" + name))
            out.push_back(dir + "/" + name);
    }
    return out;
}

int run_registration(const std::vector<std::string>& given, bool registering) {
    std::vector<std::string> modules = given.empty() ? kit_modules() : given;
    if (modules.empty()) {
        std::fprintf(stderr, "no control modules given or found beside tarn\n");
        return 1;
    }
    int status = 0;
    const std::string registry = tarn::platform::Settings::current().registry_path;
    for (const std::string& m : modules) {
        // With an error code passed in, absolute() does not throw for a path it cannot resolve, so
        // one odd path does not end the loop.
        std::error_code ec;
        // The module records the path it was loaded from: make it absolute.
        const std::string path = std::filesystem::absolute(m, ec).lexically_normal().string();
        std::string error;
        auto loaded = tarn::platform::LoadedModule::load(path, &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
            continue;
        }
        const tarn::platform::HRESULT hr =
            registering ? loaded->RegisterServer() : loaded->UnregisterServer();
        // Anything but S_OK counts as a failure, other success codes included. The cast prints a
        // negative code as plain hex: -2147467259 comes out as 0x80004005.
        if (hr != tarn::platform::S_OK) {
            std::fprintf(stderr, "%s: %s failed: 0x%08X\n", path.c_str(),
                         registering ? "DllRegisterServer" : "DllUnregisterServer",
                         static_cast<unsigned>(hr));
            status = 1;
            continue;
        }
        std::printf("%s %s in %s\n", registering ? "registered" : "unregistered", path.c_str(),
                    registry.c_str());
    }
    return status;
}

auto setup(bool registering) {
    return [registering](CLI::App& sub) {
        // The option keeps a reference to this vector and fills it after the setup has returned;
        // the shared pointer, copied into the runner, keeps it alive until then.
        auto modules = std::make_shared<std::vector<std::string>>();
        sub.add_option("modules", *modules,
                       "control module files (default: the kit's, beside tarn)");
        sub.footer("The registry file is $TARN_REGISTRY, or ~/.config/tarn/registry.");
        return [=] { return run_registration(*modules, registering); };
    };
}

}  // namespace

TARN_SUBCOMMAND(register, "Register control modules (runs their DllRegisterServer)", setup(true));
TARN_SUBCOMMAND(unregister, "Unregister control modules (runs their DllUnregisterServer)",
                setup(false));
#endif
