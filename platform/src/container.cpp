/*
 * Loads control modules and creates controls from them. CreateControl turns a class id or a
 * program name into a module and a factory, first through the registry and then by searching the
 * fallback folders. The resulting ControlInstance holds the module as well as the control, because
 * the control's code lives in the module and must stay mapped while the control exists.
 */
#include "platform/container.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/registry.h"

namespace tarn::platform {

std::shared_ptr<LoadedModule> LoadedModule::load(const std::string& path, std::string* error) {
    // RTLD_NOW makes a module with unresolved symbols fail here instead of at a later call;
    // RTLD_LOCAL keeps its symbols out of the lookup for other modules, which export the same
    // entry point names.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error)
            *error = std::string("cannot load module: ") + ::dlerror();
        return nullptr;
    }
    std::shared_ptr<LoadedModule> m(new LoadedModule());
    // From here the object owns the handle, so the early return below also unloads the library.
    m->handle_ = h;
    m->path_ = path;
    m->reg_ = reinterpret_cast<RegFn>(::dlsym(h, "DllRegisterServer"));
    m->unreg_ = reinterpret_cast<RegFn>(::dlsym(h, "DllUnregisterServer"));
    m->get_ = reinterpret_cast<GetFn>(::dlsym(h, "DllGetClassObject"));
    using ModFn = const COleControlModule* (*)();
    auto mod = reinterpret_cast<ModFn>(::dlsym(h, "TarnGetControlModule"));
    // This is the one required entry point. The registration functions may be missing, in which
    // case RegisterServer and UnregisterServer return E_FAIL.
    if (!m->get_) {
        if (error)
            *error = "not a control module (no DllGetClassObject): " + path;
        return nullptr;
    }
    m->module_ = mod ? mod() : nullptr;
    return m;
}

LoadedModule::~LoadedModule() {
    if (handle_)
        ::dlclose(handle_);
}

HRESULT LoadedModule::RegisterServer() const {
    return reg_ ? reg_() : E_FAIL;
}
HRESULT LoadedModule::UnregisterServer() const {
    return unreg_ ? unreg_() : E_FAIL;
}

const COleObjectFactory* LoadedModule::GetClassObject(const CLSID& clsid) const {
    void* out = nullptr;
    if (!get_ || get_(&clsid, nullptr, &out) != S_OK)
        return nullptr;
    return static_cast<const COleObjectFactory*>(out);
}

ControlInstance::~ControlInstance() {
    control_.reset();  // before the module can unload
}

const TypeLibraryInfo& ControlInstance::type_library() const {
    return factory_->module()->type_library();
}

namespace {

// Lists the candidates in a folder: "libclock.so" qualifies, "libclock.so.1" does not, as its
// extension is ".1". A folder that cannot be opened gives an empty list through ec instead of an
// exception.
std::vector<std::string> modules_in(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lib", 0) == 0 && name.size() > 3 && e.path().extension() == ".so" &&
            e.is_regular_file(ec))
            out.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting makes the same module win each time when two offer
    // the class.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A leading brace selects the class id form, and a malformed one fails at once; other text is
// taken as a program name. The error pointer may be null.
std::unique_ptr<ControlInstance> CreateControl(const std::string& id, std::string* error,
                                               const std::vector<std::string>& fallback_dirs) {
    std::optional<CLSID> clsid;
    std::string progid;
    if (!id.empty() && id.front() == '{') {
        clsid = GUID::parse(id);
        if (!clsid) {
            if (error)
                *error = "not a class id: " + id;
            return nullptr;
        }
    } else {
        progid = id;
    }
    // Puts the control together with its module and factory. A factory that declines ends the
    // search: later folders are not tried.
    auto finish = [&](std::shared_ptr<LoadedModule> m,
                      const COleObjectFactory* f) -> std::unique_ptr<ControlInstance> {
        auto made = f->CreateInstance();
        if (!made) {
            if (error)
                *error = "class cannot be created: " + id;
            return nullptr;
        }
        std::unique_ptr<ControlInstance> inst(new ControlInstance());
        inst->module_ = std::move(m);
        inst->factory_ = f;
        inst->control_ = std::move(made);
        return inst;
    };

    std::string last_error;
    Registry reg;
    std::optional<CLSID> wanted = clsid ? clsid : reg.clsid_of_progid(progid);
    if (wanted) {
        if (auto path = reg.module_of(*wanted)) {
            if (auto m = LoadedModule::load(*path, &last_error)) {
                if (const COleObjectFactory* f = m->GetClassObject(*wanted))
                    return finish(m, f);
                last_error = "module does not offer the class: " + *path;
            }
        }
    }
    for (const std::string& dir : fallback_dirs) {
        for (const std::string& path : modules_in(dir)) {
            // Load errors are dropped here, since a folder may hold libraries that are not control
            // modules. The error from a registered module is kept in last_error and reported if
            // the search finds nothing.
            std::string ignored;
            auto m = LoadedModule::load(path, &ignored);
            if (!m)
                continue;
            const COleObjectFactory* f = nullptr;
            if (clsid)
                f = m->GetClassObject(*clsid);
            else if (m->module()) {
                // A program name needs the module description to find its class id. The factory is
                // then fetched through GetClassObject, as for a class id.
                if (const COleObjectFactory* byname = m->module()->find_factory(progid))
                    f = m->GetClassObject(byname->registration().clsid);
            }
            if (f)
                return finish(m, f);
        }
    }
    if (error)
        *error = last_error.empty() ? "class not registered: " + id : last_error;
    return nullptr;
}

// Resolves the running program's own link under /proc and falls back to the current folder if that
// cannot be read.
std::string executable_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    return p.parent_path().string();
}

}  // namespace tarn::platform
