// Control modules: class factories, the module object, and the four
// exports every control module has.
//
// A module declares one COleControlModule (its type library, its factories,
// its property pages) and expands TARN_CONTROL_MODULE(function returning
// that module) once in one source file. The macro defines, with C linkage
// and default visibility:
//   HRESULT DllRegisterServer();      type library, then every class
//   HRESULT DllUnregisterServer();    the same in reverse sense
//   HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out);
//       *out = the factory (COleObjectFactory*) of clsid; iid is ignored
//   HRESULT DllCanUnloadNow();        S_OK when no object is alive, else S_FALSE
// plus the kit's own
//   const COleControlModule* TarnGetControlModule();
// which containers use to list a module's classes when it is not registered.
// Registration results: S_OK, SELFREG_E_TYPELIB when the type library cannot
// be registered, SELFREG_E_CLASS when the classes cannot be.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/olecontrol.h"

namespace tarn::platform {

// OLEMISC status bits.
enum : unsigned {
    OLEMISC_RECOMPOSEONRESIZE = 0x1,
    OLEMISC_CANTLINKINSIDE = 0x10,
    OLEMISC_INSIDEOUT = 0x80,
    OLEMISC_ACTIVATEWHENVISIBLE = 0x100,
    OLEMISC_SETCLIENTSITEFIRST = 0x20000,
};

struct TARN_PLATFORM_API ClassRegistration {
    CLSID clsid;
    std::string progid;        // "VIDEO.VideoCtrl.1"
    std::string type_name;     // "Video Control"
    bool is_control = true;    // false for a property page class
    unsigned misc_status = 0;  // 0x00020191 for the kit's controls
    int toolbox_bitmap = 1;    // resource id
    std::string threading_model = "Apartment";
    std::vector<CLSID> property_pages;
};

class COleControlModule;

// Deletes a control and counts it off its module (DllCanUnloadNow).
struct TARN_PLATFORM_API ControlDeleter {
    const COleControlModule* module = nullptr;
    void operator()(COleControl* c) const;
};
using ControlPtr = std::unique_ptr<COleControl, ControlDeleter>;

class TARN_PLATFORM_API COleObjectFactory {
  public:
    using Creator = std::function<std::unique_ptr<COleControl>()>;
    COleObjectFactory(ClassRegistration reg, Creator create);

    const ClassRegistration& registration() const { return reg_; }
    // A new control (nullptr for property page classes, which containers
    // show through their PropertyPageInfo). Counts live objects.
    ControlPtr CreateInstance() const;
    const COleControlModule* module() const { return module_; }

  private:
    friend class COleControlModule;
    ClassRegistration reg_;
    Creator create_;
    const COleControlModule* module_ = nullptr;
};

class TARN_PLATFORM_API COleControlModule {
  public:
    COleControlModule(TypeLibraryInfo typelib, std::vector<COleObjectFactory> factories,
                      std::vector<PropertyPageInfo> pages = {});
    COleControlModule(const COleControlModule&) = delete;
    COleControlModule& operator=(const COleControlModule&) = delete;

    const TypeLibraryInfo& type_library() const { return typelib_; }
    const std::vector<COleObjectFactory>& factories() const { return factories_; }
    const std::vector<PropertyPageInfo>& property_pages() const { return pages_; }
    const COleObjectFactory* find_factory(const CLSID& clsid) const;
    const COleObjectFactory* find_factory(std::string_view progid) const;

    // The export bodies. module_path is the shared library's own path.
    HRESULT RegisterServer(const std::string& module_path) const;
    HRESULT UnregisterServer() const;
    HRESULT GetClassObject(const CLSID* clsid, void** out) const;
    HRESULT CanUnloadNow() const;

    // Live objects made by this module's factories.
    int live_objects() const { return live_.load(); }

  private:
    friend class COleObjectFactory;
    friend struct ControlDeleter;
    TypeLibraryInfo typelib_;
    std::vector<COleObjectFactory> factories_;
    std::vector<PropertyPageInfo> pages_;
    mutable std::atomic<int> live_{0};
};

// The path of the shared object that contains `address` (dladdr).
TARN_PLATFORM_API std::string module_path_of(const void* address);

}  // namespace tarn::platform

#define TARN_CONTROL_MODULE(module_expr)                                                           \
    extern "C" __attribute__((visibility("default"))) ::tarn::platform::HRESULT                    \
    DllRegisterServer() {                                                                          \
        return (module_expr)                                                                       \
            .RegisterServer(::tarn::platform::module_path_of(                                      \
                reinterpret_cast<const void*>(&DllRegisterServer)));                               \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) ::tarn::platform::HRESULT                    \
    DllUnregisterServer() {                                                                        \
        return (module_expr).UnregisterServer();                                                   \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) ::tarn::platform::HRESULT DllGetClassObject( \
        const ::tarn::platform::CLSID* clsid, const ::tarn::platform::IID*, void** out) {          \
        return (module_expr).GetClassObject(clsid, out);                                           \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) ::tarn::platform::HRESULT                    \
    DllCanUnloadNow() {                                                                            \
        return (module_expr).CanUnloadNow();                                                       \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) const ::tarn::platform::COleControlModule*   \
    TarnGetControlModule() {                                                                       \
        return &(module_expr);                                                                     \
    }
