/*
 * Creates controls from class registrations, counts those still alive, and adds or removes the
 * module's registry entries. The module holds its factories and gives each a pointer back to
 * itself. A factory raises the count when it hands out a control, the deleter inside the returned
 * pointer lowers it, and CanUnloadNow reads it.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include "platform/registry.h"

namespace tarn::platform {

COleObjectFactory::COleObjectFactory(ClassRegistration reg, Creator create)
    : reg_(std::move(reg)), create_(std::move(create)) {}

// The count drops after the delete, so the module still counts as in use while the control's
// destructor runs.
void ControlDeleter::operator()(COleControl* c) const {
    delete c;
    if (module)
        --module->live_;
}

ControlPtr COleObjectFactory::CreateInstance() const {
    ControlDeleter deleter{module_};
    if (!create_)
        return ControlPtr(nullptr, deleter);
    std::unique_ptr<COleControl> made = create_();
    if (!made)
        return ControlPtr(nullptr, deleter);
    // Counted once a control really exists. The early returns carry a null pointer, for which
    // unique_ptr does not run the deleter, so the count stays balanced.
    if (module_)
        ++module_->live_;
    // A name chosen by the creator is kept.
    if (made->GetClassName().empty())
        made->SetClassName(reg_.type_name);
    return ControlPtr(made.release(), deleter);
}

COleControlModule::COleControlModule(TypeLibraryInfo typelib,
                                     std::vector<COleObjectFactory> factories,
                                     std::vector<PropertyPageInfo> pages)
    : typelib_(std::move(typelib)), factories_(std::move(factories)), pages_(std::move(pages)) {
    // Stores this object's own address, so the factories depend on the module staying where it was
    // built.
    for (auto& f : factories_)
        f.module_ = this;
}

const COleObjectFactory* COleControlModule::find_factory(const CLSID& clsid) const {
    for (auto& f : factories_) {
        if (f.reg_.clsid == clsid)
            return &f;
    }
    return nullptr;
}

const COleObjectFactory* COleControlModule::find_factory(std::string_view progid) const {
    for (auto& f : factories_) {
        if (f.reg_.progid == progid)
            return &f;
    }
    return nullptr;
}

// The type library goes first, in an update of its own, and the result code tells which step
// failed. If the classes fail, the library entries remain.
HRESULT COleControlModule::RegisterServer(const std::string& module_path) const {
    const std::string path = Settings::current().registry_path;
    // Refused before the registry is touched; an empty path is also what module_path_of returns
    // when its lookup fails.
    if (typelib_.libid.is_null() || module_path.empty())
        return SELFREG_E_TYPELIB;
    if (!Registry::update(
            path, [&](Registry& r) { Registry::write_type_library(r, typelib_, module_path); }))
        return SELFREG_E_TYPELIB;
    bool ok = Registry::update(path, [&](Registry& r) {
        for (auto& f : factories_)
            Registry::write_class(r, f.reg_, typelib_, module_path);
    });
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT COleControlModule::UnregisterServer() const {
    const std::string path = Settings::current().registry_path;
    if (!Registry::update(path, [&](Registry& r) { Registry::remove_type_library(r, typelib_); }))
        return SELFREG_E_TYPELIB;
    bool ok = Registry::update(path, [&](Registry& r) {
        for (auto& f : factories_)
            Registry::remove_class(r, f.reg_);
    });
    return ok ? S_OK : SELFREG_E_CLASS;
}

// The result points into the module's own factory list, so the caller must not delete it. It is
// cleared before the lookup and stays null on failure.
HRESULT COleControlModule::GetClassObject(const CLSID* clsid, void** out) const {
    if (!out)
        return E_FAIL;
    *out = nullptr;
    if (!clsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    const COleObjectFactory* f = find_factory(*clsid);
    if (!f)
        return CLASS_E_CLASSNOTAVAILABLE;
    *out = const_cast<COleObjectFactory*>(f);
    return S_OK;
}

HRESULT COleControlModule::CanUnloadNow() const {
    return live_.load() == 0 ? S_OK : S_FALSE;
}

std::string module_path_of(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

}  // namespace tarn::platform
