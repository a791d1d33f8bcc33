/*
 * Supplies the socket time limits and the registry path, read from the environment on the first
 * request and then kept for the process. Calling set replaces the kept copy, and if it comes
 * first, from_environment is not run by current. One mutex guards the copy, and callers get their
 * own snapshot, which later changes do not touch.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace tarn::platform {
namespace {

// The entire text must be a number of zero or more: "250" gives 250, while "250ms", "-1" and an
// empty value give nothing, which leaves the default in Settings.
std::optional<long long> env_ms(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (*end != '\0' || n < 0)
        return std::nullopt;
    return n;
}

std::string default_registry_path() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        return std::string(xdg) + "/tarn/registry";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/tarn/registry";
    }
    return "tarn-registry";
}

// Created on first use, so settings can be asked for even while other static objects are being set
// up.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::optional<Settings>& overridden() {
    static std::optional<Settings> s;
    return s;
}

}  // namespace

Settings Settings::from_environment() {
    Settings s;
    if (auto v = env_ms("TARN_CONNECT_TIMEOUT_MS"))
        s.connect_timeout = std::chrono::milliseconds(*v);
    if (auto v = env_ms("TARN_READ_TIMEOUT_MS"))
        s.read_timeout = std::chrono::milliseconds(*v);
    if (auto v = env_ms("TARN_WRITE_TIMEOUT_MS"))
        s.write_timeout = std::chrono::milliseconds(*v);
    if (auto v = env_ms("TARN_DRAIN_TIMEOUT_MS"))
        s.drain_timeout = std::chrono::milliseconds(*v);
    const char* reg = std::getenv("TARN_REGISTRY");
    s.registry_path = (reg && *reg) ? reg : default_registry_path();
    return s;
}

Settings Settings::current() {
    std::lock_guard g(lock());
    if (!overridden())
        overridden() = from_environment();
    return *overridden();
}

void Settings::set(const Settings& s) {
    std::lock_guard g(lock());
    overridden() = s;
    // An empty path stands for the default one, so the kept copy has a path either way.
    if (overridden()->registry_path.empty())
        overridden()->registry_path = default_registry_path();
}

}  // namespace tarn::platform
