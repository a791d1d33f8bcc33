// The front end's control container over libtarnplatform: controls are
// created by programmatic id (registry first, then the modules built beside
// the tarn binary), members are called by name, events reach a sink, and the
// calling thread's event loop is the controls' window thread.
#if defined(TARN_HAVE_TARNPLATFORM)

#include <platform/platform.h>

#include <stdexcept>

#include "kit_controls.h"

namespace tarn::front {
namespace {

namespace pf = tarn::platform;

pf::Variant to_variant(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return pf::Variant::Bool(*b);
    if (const auto* i = std::get_if<std::int32_t>(&v)) return pf::Variant::I4(*i);
    if (const auto* s = std::get_if<std::string>(&v)) return pf::Variant::Text(*s);
    return pf::Variant{};
}

Value from_variant(const pf::Variant& v) {
    switch (v.type()) {
        case pf::VT_BOOL: return v.as_bool();
        case pf::VT_I2: return static_cast<std::int32_t>(v.as_i2());
        case pf::VT_I4: return v.as_i4();
        case pf::VT_BSTR: return v.as_text();
        default: return std::monostate{};
    }
}

class PlatformHandle : public ControlHandle, private pf::ControlSite {
public:
    PlatformHandle(std::unique_ptr<pf::ControlInstance> inst, int width, int height)
        : inst_(std::move(inst)) {
        inst_->control().SetSite(this);
        inst_->control().MoveWindow(width, height);
    }
    ~PlatformHandle() override { inst_->control().SetSite(nullptr); }

    Value call(const std::string& member, const std::vector<Value>& args) override {
        pf::COleControl& c = inst_->control();
        auto id = c.GetIDOfName(member);
        if (!id) throw std::runtime_error("no member named " + member);
        std::vector<pf::Variant> in;
        for (auto& a : args) in.push_back(to_variant(a));
        try {
            return from_variant(c.Invoke(*id, pf::COleControl::InvokeKind::method, in));
        } catch (const pf::AutomationError& e) {
            throw std::runtime_error(member + ": " + e.what());
        }
    }
    void on_event(EventSink sink) override { sink_ = std::move(sink); }
    SurfaceView surface() override {
        const pf::Surface& s = inst_->control().GetSurface();
        return {s.data(), s.width(), s.height(), static_cast<int>(s.stride()), s.bits_per_pixel()};
    }
    void resize(int width, int height) override { inst_->control().MoveWindow(width, height); }

private:
    void OnEvent(pf::COleControl&, const pf::MemberInfo& ev, std::span<const pf::Variant> args) override {
        if (!sink_) return;
        std::vector<Value> out;
        for (auto& a : args) out.push_back(from_variant(a));
        sink_(ev.name, out);
    }
    std::unique_ptr<pf::ControlInstance> inst_;
    EventSink sink_;
};

class PlatformContainer : public Container {
public:
    explicit PlatformContainer(const ContainerOptions& o) : options_(o) {
        if (!pf::Screen::set_depth(o.depth)) throw std::runtime_error("screen depth must be 16, 24 or 32");
    }
    std::unique_ptr<ControlHandle> create(const std::string& prog_id) override {
        std::string error;
        auto inst = pf::CreateControl(prog_id, &error, {pf::executable_dir()});
        if (!inst) throw std::runtime_error(error);
        return std::make_unique<PlatformHandle>(std::move(inst), options_.width, options_.height);
    }
    void pump(std::chrono::milliseconds d) override { pf::EventLoop::current().run_for(d); }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        return pf::EventLoop::current().run_until(done, limit);
    }

private:
    ContainerOptions options_;
};

}  // namespace

std::unique_ptr<Container> make_container(const ContainerOptions& options) {
    return std::make_unique<PlatformContainer>(options);
}

}  // namespace tarn::front

#endif
