// A small control module built only for the tests: one method, one
// read-write property, one read-only property, one event, an About box and a
// property page. It exercises everything a container does with a control.
#include <platform/platform.h>

using namespace tarn::platform;

namespace {

// Each string must be a well-formed GUID, because the parse result is dereferenced at once, during
// static initialization.
const CLSID kLibId = *GUID::parse("{6A1E0C52-3B7D-4F0E-9C11-5D2A7E410001}");
const CLSID kDispId = *GUID::parse("{6A1E0C52-3B7D-4F0E-9C11-5D2A7E410002}");
const CLSID kEventsId = *GUID::parse("{6A1E0C52-3B7D-4F0E-9C11-5D2A7E410003}");
// Ties the class in the type library to its factory in probe_module; both must use the same id.
const CLSID kClassId = *GUID::parse("{6A1E0C52-3B7D-4F0E-9C11-5D2A7E410004}");
const CLSID kPageId = *GUID::parse("{6A1E0C52-3B7D-4F0E-9C11-5D2A7E410005}");

class CProbeCtrl : public COleControl {
  public:
    // Adds two numbers and fires Summed with the result.
    std::int32_t Add(std::int16_t a, std::int32_t b) {
        std::int32_t sum = a + b;
        // Add(2, 3) fires event 1 with 5 and "sum of 2 and 3", then returns 5. The arguments
        // follow the order and types listed for Summed in GetEventInfo.
        FireEvent(1, {Variant::I4(sum),
                      Variant::Text("sum of " + std::to_string(a) + " and " + std::to_string(b))});
        return sum;
    }
    bool Echo(const std::string& text) {
        // The text is kept before it is judged, so an empty one returns false and still replaces
        // the last text.
        last_ = text;
        return !text.empty();
    }
    std::string GetLabel() const { return label_; }
    void SetLabel(const std::string& v) { label_ = v; }
    std::string GetLast() const { return last_; }
    // Fires Ticked from a timer after `ms` milliseconds.
    bool StartTick(std::int32_t ms) {
        SetTimer(7, static_cast<unsigned>(ms));
        return true;
    }
    void OnTimer(std::uintptr_t id) override {
        // Killing the timer first makes StartTick fire once instead of repeatedly. It also means
        // that a Ticked handler which calls StartTick again does not have its new timer, which has
        // the same id 7, killed here afterwards.
        KillTimer(id);
        FireEvent(2);
    }
    void AboutBox() { ShowAboutBox(); }

    const DispatchTable& GetDispatchTable() const override {
        // Built on the first call and shared by all instances; it holds member function pointers,
        // not an object. The null setter is what makes Last read-only. Containers refer to members
        // by these numbers, so changing one breaks callers that stored it.
        static const DispatchTable table({
            DispatchTable::method(1, "Add", &CProbeCtrl::Add, {"a", "b"}, "Adds two numbers"),
            DispatchTable::method(2, "Echo", &CProbeCtrl::Echo, {"Text"}, "Keeps a text"),
            DispatchTable::property(3, "Label", &CProbeCtrl::GetLabel, &CProbeCtrl::SetLabel,
                                    "A label"),
            DispatchTable::property(4, "Last", &CProbeCtrl::GetLast, nullptr,
                                    "The last echoed text"),
            DispatchTable::method(5, "StartTick", &CProbeCtrl::StartTick, {"Milliseconds"}),
            DispatchTable::method(DISPID_ABOUTBOX, "AboutBox", &CProbeCtrl::AboutBox),
        });
        return table;
    }
    const std::vector<MemberInfo>& GetEventInfo() const override {
        // The ids must match those passed to FireEvent: 1 in Add, 2 in OnTimer. They are numbered
        // apart from the methods, so method 1 and event 1 do not clash.
        static const std::vector<MemberInfo> events = {
            event(1, "Summed", {{"Sum", VT_I4}, {"Note", VT_BSTR}}),
            event(2, "Ticked"),
        };
        return events;
    }
    void OnDraw(CDC* dc, const CRect& bounds, const CRect&) override {
        // The background goes first, since filling after the text would cover it.
        CBrush white(RGB(255, 255, 255));
        dc->FillRect(&bounds, &white);
        dc->TextOut(0, 0, "P");
    }
    DialogInfo GetAboutBox() const override {
        return {1, "About Probe Control", {"Probe Control, Version 1.0"}, {"OK"}, true};
    }
    // Only declared here, because the body needs probe_page, which is defined after the class.
    std::vector<PropertyPageInfo> GetPropertyPages() const override;

  private:
    std::string label_ = "probe";
    std::string last_;
};

// The one description of the page, used by both the control and the module. Its id and program
// name must agree with the second factory in probe_module.
PropertyPageInfo probe_page() {
    return {kPageId,
            "PROBE.ProbePropPage.1",
            "Probe Property Page",
            "General",
            {200, "General", {"No properties to set."}, {}, false}};
}

std::vector<PropertyPageInfo> CProbeCtrl::GetPropertyPages() const {
    return {probe_page()};
}

TypeLibraryInfo probe_library() {
    TypeLibraryInfo lib{"PROBELib",  kLibId, 1, 0, "Probe ActiveX Control module",
                        "Probe.hlp", {},     {}};
    // A throwaway control supplies the member lists, so the library describes what the class
    // itself reports and no second list has to be kept in step.
    CProbeCtrl probe_for_members;
    lib.interfaces.push_back({"_DProbe", kDispId, "Dispatch interface for Probe Control",
                              IF_HIDDEN | IF_DISPATCHABLE, probe_for_members.GetMembers()});
    lib.interfaces.push_back({"_DProbeEvents", kEventsId, "Event interface for Probe Control",
                              IF_SOURCE, probe_for_members.GetEventInfo()});
    // The class names its two interfaces by text, so these strings must equal the names pushed
    // above.
    lib.classes.push_back({"Probe", kClassId, "Probe Control", "_DProbe", "_DProbeEvents"});
    return lib;
}

const COleControlModule& probe_module() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The control's factory has a function that makes a new object each time; the page's
    // factory has none and is passed nullptr.
    static const COleControlModule module(
        probe_library(),
        {
            COleObjectFactory({kClassId,
                               "PROBE.ProbeCtrl.1",
                               "Probe Control",
                               true,
                               0x00020191,
                               1,
                               "Apartment",
                               {kPageId}},
                              [] { return std::make_unique<CProbeCtrl>(); }),
            COleObjectFactory({kPageId,
                               "PROBE.ProbePropPage.1",
                               "Probe Property Page",
                               false,
                               0,
                               0,
                               "Apartment",
                               {}},
                              nullptr),
        },
        {probe_page()});
    return module;
}

}  // namespace

// Stands outside the unnamed namespace but in the same source file, where probe_module can still
// be named.
TARN_CONTROL_MODULE(probe_module())
