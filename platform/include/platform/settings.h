// Time limits of every blocking wait, and where the registry file lives.
//
// Defaults are sane for a device on a local network; each value can be
// overridden by an environment variable (read once, at first use) or by a
// container or test through Settings::set().
//
//   TARN_CONNECT_TIMEOUT_MS  connect()                         default 5000
//   TARN_READ_TIMEOUT_MS     each blocking receive              default 10000
//   TARN_WRITE_TIMEOUT_MS    each blocking send                 default 10000
//   TARN_DRAIN_TIMEOUT_MS    the closing drain, as a whole      default 2000
//   TARN_REGISTRY            registry file   default $XDG_CONFIG_HOME/tarn/registry
//                                            or ~/.config/tarn/registry
//
// A value of 0 milliseconds means "do not wait at all" (an immediate expiry
// when no data is ready); negative values from the environment are ignored.
// Expiry of any limit is handled like a socket error.
#pragma once

#include <chrono>
#include <string>

#include "platform/export.h"

namespace tarn::platform {

struct TARN_PLATFORM_API Settings {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds read_timeout{10000};
    std::chrono::milliseconds write_timeout{10000};
    std::chrono::milliseconds drain_timeout{2000};
    std::string registry_path;  // never empty once returned by current()

    // The process-wide values (defaults, then environment). Thread-safe.
    static Settings current();
    // Replaces the process-wide values (tests, containers). Thread-safe.
    // An empty registry_path is replaced by the default path.
    static void set(const Settings& s);
    // Defaults overridden by the environment, ignoring any set().
    static Settings from_environment();
};

}  // namespace tarn::platform
