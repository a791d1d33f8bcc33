// Creating controls, as a container does: by programmatic id
// ("VIDEO.VideoCtrl.1") or class id ("{...}"), through the registry, with a
// fallback to control modules found in given folders (the kit's build
// folder) so a freshly built kit works without a registration step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/olecontrol.h"

namespace tarn::platform {

// A loaded control module (dlopen handle); unloads when the last user goes.
class TARN_PLATFORM_API LoadedModule {
  public:
    // Loads `path` and checks its exports; nullptr and *error when it fails.
    static std::shared_ptr<LoadedModule> load(const std::string& path, std::string* error);
    ~LoadedModule();
    const std::string& path() const { return path_; }
    const COleControlModule* module() const { return module_; }
    // The exports (null when missing).
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
    const COleObjectFactory* GetClassObject(const CLSID& clsid) const;

  private:
    LoadedModule() = default;
    void* handle_ = nullptr;
    std::string path_;
    const COleControlModule* module_ = nullptr;
    using RegFn = HRESULT (*)();
    using GetFn = HRESULT (*)(const CLSID*, const IID*, void**);
    RegFn reg_ = nullptr;
    RegFn unreg_ = nullptr;
    GetFn get_ = nullptr;
};

// One live control; destroys the control before its module can unload.
class TARN_PLATFORM_API ControlInstance {
  public:
    ~ControlInstance();
    COleControl& control() { return *control_; }
    const COleObjectFactory& factory() const { return *factory_; }
    const TypeLibraryInfo& type_library() const;
    const std::shared_ptr<LoadedModule>& loaded_module() const { return module_; }

  private:
    friend TARN_PLATFORM_API std::unique_ptr<ControlInstance> CreateControl(
        const std::string&, std::string*, const std::vector<std::string>&);
    ControlInstance() = default;
    std::shared_ptr<LoadedModule> module_;
    const COleObjectFactory* factory_ = nullptr;
    ControlPtr control_;
};

// Create on the calling thread (its loop runs the control). `id` is a
// programmatic id or a class id in braces. Looks in the registry
// (Settings::current().registry_path) first, then in every lib*.so of each
// folder in `fallback_dirs`. nullptr and *error ("class not registered: X",
// "cannot load module: ...") when it fails.
TARN_PLATFORM_API std::unique_ptr<ControlInstance> CreateControl(
    const std::string& id, std::string* error, const std::vector<std::string>& fallback_dirs = {});

// The folder that holds the running executable (/proc/self/exe).
TARN_PLATFORM_API std::string executable_dir();

}  // namespace tarn::platform
