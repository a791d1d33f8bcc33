// The container over the stand-in framework: controls are created through
// the registry, or from the modules built beside the tarn binary.
#if defined(TARN_HAVE_TARNPLATFORM)

#include "kit_controls.h"
#include "platform/container.h"
#include "platform/event_loop.h"
#include "platform/olecontrol.h"
#include "platform/surface.h"

#include <stdexcept>

namespace tarn::front {
namespace {

namespace pf = tarn::platform;

// Chooses the variant type from the alternative held; the empty alternative becomes a
// default-constructed Variant.
pf::Variant to_variant(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v))
        return pf::Variant::Bool(*b);
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return pf::Variant::I4(*i);
    if (const auto* s = std::get_if<std::string>(&v))
        return pf::Variant::Text(*s);
    return {};
}

// 16-bit integers are widened, so callers meet a single integer type. A variant type not listed
// here becomes an empty Value, which as_int reads as 0 and as_text as empty text.
Value from_variant(const pf::Variant& v) {
    switch (v.type()) {
        case pf::VT_BOOL:
            return v.as_bool();
        case pf::VT_I2:
            return static_cast<std::int32_t>(v.as_i2());
        case pf::VT_I4:
            return v.as_i4();
        case pf::VT_BSTR:
            return v.as_text();
        default:
            return {};
    }
}

// The control's view of its container: it passes events on to the sink and answers dialog requests
// without showing anything.
class Site final : public pf::ControlSite {
  public:
    ControlHandle::EventSink sink;
    void OnEvent(pf::COleControl&, const pf::MemberInfo& event,
                 std::span<const pf::Variant> args) override {
        // Events fired before on_event() has set a sink are dropped.
        if (!sink)
            return;
        std::vector<Value> values;
        for (const auto& a : args)
            values.push_back(from_variant(a));
        sink(event.name, values);
    }
    // No dialogs in a command-line container: an About box is acknowledged.
    int ShowDialog(pf::COleControl&, const pf::DialogInfo&) override { return pf::IDOK; }
    void ShowPropertyPages(pf::COleControl&, const std::vector<pf::PropertyPageInfo>&) override {}
};

// Owns one control instance together with the site it reports to, and reaches its members by name.
class PlatformControl final : public ControlHandle {
  public:
    PlatformControl(std::unique_ptr<pf::ControlInstance> instance, std::string prog_id)
        : instance_(std::move(instance)), prog_id_(std::move(prog_id)) {
        instance_->control().SetSite(&site_);
    }
    // Runs before the members are destroyed, so the control has let go of site_ by the time it is
    // torn down and cannot fire into the sink.
    ~PlatformControl() override { instance_->control().SetSite(nullptr); }
    // The control holds the address of site_, so this object must stay where it was built;
    // deleting the copies also rules out implicit moves.
    PlatformControl(const PlatformControl&) = delete;
    PlatformControl& operator=(const PlatformControl&) = delete;

    // Resolves the name to an id, picks the kind of call, and converts arguments and result. A
    // property is only ever read through here; changes go through methods such as SetUserName.
    Value call(const std::string& member, const std::vector<Value>& args) override {
        pf::COleControl& c = instance_->control();
        auto id = c.GetIDOfName(member);
        if (!id)
            throw std::runtime_error(prog_id_ + " has no member " + member);
        const pf::MemberInfo* info = c.FindMember(*id);
        // Without member information the id is invoked as a method.
        auto kind = info && info->kind == pf::MemberKind::property
                        ? pf::COleControl::InvokeKind::property_get
                        : pf::COleControl::InvokeKind::method;
        std::vector<pf::Variant> in;
        for (const auto& a : args)
            in.push_back(to_variant(a));
        try {
            return from_variant(c.Invoke(*id, kind, in));
        } catch (const pf::AutomationError& e) {
            // Rethrown as a standard exception with the member name in front, so callers need not
            // know the platform's error type.
            throw std::runtime_error(member + ": " + e.what());
        }
    }

    void on_event(EventSink sink) override { site_.sink = std::move(sink); }

    SurfaceView surface() override {
        const pf::Surface& s = instance_->control().GetSurface();
        return SurfaceView{s.data(), s.width(), s.height(), static_cast<int>(s.stride()),
                           s.bits_per_pixel()};
    }

    void resize(int width, int height) override { instance_->control().MoveWindow(width, height); }

  private:
    // Declared before instance_ and therefore destroyed after it, so the site outlives the control
    // that points to it.
    Site site_;
    std::unique_ptr<pf::ControlInstance> instance_;
    std::string prog_id_;
};

class PlatformContainer final : public Container {
  public:
    explicit PlatformContainer(const ContainerOptions& o) : options_(o) {
        // set_depth is a static call, so the depth is not kept per container. Doing it in the
        // constructor puts it ahead of any create() on this container.
        if (!pf::Screen::set_depth(o.depth)) {
            throw std::runtime_error("a window surface has 16, 24 or 32 bits per pixel");
        }
    }

    std::unique_ptr<ControlHandle> create(const std::string& prog_id) override {
        std::string error;
        // The executable's own directory is passed along as a place to look for control modules.
        auto instance = pf::CreateControl(prog_id, &error, {pf::executable_dir()});
        if (!instance)
            throw std::runtime_error("cannot create " + prog_id + ": " + error);
        // Sized before the handle is returned, so the caller never gets a control without the
        // configured window size.
        instance->control().MoveWindow(options_.width, options_.height);
        return std::make_unique<PlatformControl>(std::move(instance), prog_id);
    }

    void pump(std::chrono::milliseconds duration) override {
        pf::EventLoop::current().run_for(duration);
    }

    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        // Tested before the loop runs, so a condition that already holds returns at once, without
        // handling events and whatever the limit.
        if (done())
            return true;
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
