// The registry: a plain-text file of keys and values, standing in for the
// system's class registry. Its location is Settings::registry_path
// ($TARN_REGISTRY, default ~/.config/tarn/registry).
//
// File format (UTF-8/ASCII text, one entry a line, sorted by key):
//   [CLSID\{...}]
//   @ = Video Control            the key's default value
//   Name = value
// Lines starting with ';' or '#' are comments. Values are kept verbatim to
// the end of the line (trimmed). Writes go to a temporary file that replaces
// the old one, under an advisory lock, so concurrent registrations do not
// lose each other's entries.
//
// Entries written for a class (under CLSID\{clsid}):
//   @ (type name), ProgID, InprocServer32 (module path), Control (controls
//   only), ToolboxBitmap32 (path,id), TypeLib ({libid}), Version
//   (major.minor), PropertyPages (clsids, comma)
// under CLSID\{clsid}\InprocServer32: @ (module path), ThreadingModel
// under CLSID\{clsid}\MiscStatus: @ (0), 1 (status bits, decimal)
// Under {progid}: @ (type name), CLSID ({clsid}).
// Under TypeLib\{libid}\{major}.{minor}: @ (help string), Name, HelpFile,
//   Path (module path).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/module.h"
#include "platform/settings.h"

namespace tarn::platform {

class TARN_PLATFORM_API Registry {
  public:
    using Key = std::map<std::string, std::string>;  // value name -> value

    // Reads `path` (missing file: empty registry).
    explicit Registry(std::string path = Settings::current().registry_path);

    const std::string& path() const { return path_; }
    std::optional<std::string> get(const std::string& key, const std::string& name = "@") const;
    void set(const std::string& key, const std::string& name, const std::string& value);
    // Removes the key and every key below it.
    void remove_tree(const std::string& key);
    const std::map<std::string, Key>& keys() const { return keys_; }

    // Reads the file again, applies `change`, writes it back atomically
    // under a lock. False when the file cannot be written.
    static bool update(const std::string& path, const std::function<void(Registry&)>& change);

    // Class and type library entries (the layout above).
    static void write_class(Registry& r, const ClassRegistration& c, const TypeLibraryInfo& lib,
                            const std::string& module_path);
    static void write_type_library(Registry& r, const TypeLibraryInfo& lib,
                                   const std::string& module_path);
    static void remove_class(Registry& r, const ClassRegistration& c);
    static void remove_type_library(Registry& r, const TypeLibraryInfo& lib);

    // Look-ups used by containers.
    std::optional<CLSID> clsid_of_progid(const std::string& progid) const;
    std::optional<std::string> module_of(const CLSID& clsid) const;

  private:
    std::string path_;
    std::map<std::string, Key> keys_;
    bool load();
    bool save() const;
};

}  // namespace tarn::platform
