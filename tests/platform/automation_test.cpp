// Automation, control base class and modules, in process, with the probe
// module found by folder (no registration) and a registry of the test's own.
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarn::platform;
namespace fs = std::filesystem;
using Kind = COleControl::InvokeKind;

namespace {

// Exercises the automation layer by loading a probe module from the build folder and driving its
// control by member name. The fixture points the settings at a registry inside a temporary folder
// for the length of a test and puts the old settings back afterwards. Its create helper loads a
// control, and call looks up a name and invokes it, raising the same exception type for an unknown
// name as for a failed call. Where a test needs to see what a control sends out, it attaches a
// Site that records events, dialogs and property pages.
fs::path probe_dir() {
    const char* bin = std::getenv("TARN_BIN_DIR");
    // Without the variable, the folder of the running test program is used, so the test does not
    // depend on the working directory.
    fs::path b = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path();
    return b / "testmodules";
}

struct Site : ControlSite {
    std::vector<std::pair<std::string, std::vector<Variant>>> events;
    std::vector<std::string> dialogs, pages;
    void OnEvent(COleControl&, const MemberInfo& e, std::span<const Variant> args) override {
        // The arguments are copied because the span only refers to storage owned by the caller.
        events.push_back({e.name, {args.begin(), args.end()}});
    }
    int ShowDialog(COleControl&, const DialogInfo& d) override {
        dialogs.push_back(d.title);
        // Answers at once, so a test is not held up waiting for a user.
        return IDOK;
    }
    void ShowPropertyPages(COleControl&, const std::vector<PropertyPageInfo>& p) override {
        for (auto& x : p)
            pages.push_back(x.caption);
    }
};

class Automation : public ::testing::Test {
  protected:
    // Taken when the fixture is constructed, before SetUp changes anything, so TearDown can
    // restore exactly this state.
    Settings saved = Settings::current();
    // The process id keeps test programs running side by side out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("tarn-automation-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::create_directories(dir);
        Settings s = saved;
        s.registry_path = (dir / "registry").string();
        Settings::set(s);
    }
    void TearDown() override {
        Settings::set(saved);
        fs::remove_all(dir);
    }
    std::unique_ptr<ControlInstance> create(const std::string& id = "PROBE.ProbeCtrl.1") {
        std::string error;
        auto inst = CreateControl(id, &error, {probe_dir().string()});
        EXPECT_TRUE(inst) << error;
        return inst;
    }
    static Variant call(COleControl& c, const std::string& name, std::vector<Variant> args = {},
                        Kind kind = Kind::method) {
        auto id = c.GetIDOfName(name);
        if (!id)
            throw AutomationError(DISP_E_UNKNOWNNAME, name);
        return c.Invoke(*id, kind, args);
    }
};

TEST_F(Automation, CreatedByEitherIdFromTheBuildFolderAndCountedForUnloading) {
    auto by_progid = create();
    ASSERT_TRUE(by_progid);
    auto by_clsid = create("{6a1e0c52-3b7d-4f0e-9c11-5d2a7e410004}");  // any case
    ASSERT_TRUE(by_clsid);
    const auto& lib = by_progid->type_library();
    EXPECT_EQ(lib.name, "PROBELib");
    ASSERT_NE(lib.find_interface("_DProbe"), nullptr);
    EXPECT_EQ(lib.find_interface("_DProbe")->find("add")->dispid, 1);

    // Holding the module keeps it usable after both controls are gone, which the CanUnloadNow
    // check below needs.
    auto module = by_progid->loaded_module();
    EXPECT_EQ(module->module()->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(module->GetClassObject(*GUID::parse("{00000000-0000-0000-0000-000000000001}")),
              nullptr);
    by_progid.reset();
    by_clsid.reset();
    EXPECT_EQ(module->module()->CanUnloadNow(), S_OK);

    std::string error;
    EXPECT_FALSE(CreateControl("{not-a-guid}", &error, {probe_dir().string()}));
    EXPECT_NE(error.find("not a class id"), std::string::npos);
    // The property page has a program id that can be registered, as a later test shows, but it is
    // not a control, so creating it as one must fail.
    EXPECT_FALSE(CreateControl("PROBE.ProbePropPage.1", &error, {probe_dir().string()}));
}

TEST_F(Automation, InvokeConvertsChecksAndRaises) {
    auto inst = create();
    COleControl& c = inst->control();
    Site site;
    c.SetSite(&site);
    // The name is matched without regard to case, and both arguments are converted first: text "2"
    // and 16-bit 3 give a 32-bit 5.
    EXPECT_EQ(call(c, "ADD", {Variant::Text("2"), Variant::I2(3)}), Variant::I4(5));
    ASSERT_EQ(site.events.size(), 1u);
    EXPECT_EQ(site.events[0].first, "Summed");
    EXPECT_EQ(site.events[0].second.at(0), Variant::I4(5));
    EXPECT_EQ(call(c, "Echo", {Variant::Text("x")}), Variant::Bool(true));
    EXPECT_EQ(call(c, "Echo", {Variant::Text("x")}).as_variant_bool(), VARIANT_TRUE);  // -1
    EXPECT_EQ(call(c, "Last", {}, Kind::property_get), Variant::Text("x"));
    // call uses the method kind by default, so this also shows that a property can be read that
    // way. The colour comes back as a signed number with the same bits, -2147483643.
    EXPECT_EQ(call(c, "BackColor"), Variant::I4(static_cast<std::int32_t>(0x80000005u)));

    struct Bad {
        std::string member;
        std::vector<Variant> args;
        Kind kind;
        HRESULT code;
    };
    // Each row fails for a different reason. Last can be read but not set, while Echo is a method
    // and has nothing to set. "one" is no number at all, whereas 32768 is a number just above the
    // 16-bit limit of 32767, so the codes differ.
    const Bad bad[] = {
        {"Last", {Variant::Text("y")}, Kind::property_put, CTL_E_SETNOTSUPPORTED},
        {"Add", {Variant::I4(1)}, Kind::method, DISP_E_BADPARAMCOUNT},
        {"Add", {Variant::Text("one"), Variant::I4(1)}, Kind::method, DISP_E_TYPEMISMATCH},
        {"Add", {Variant::I4(32768), Variant::I4(1)}, Kind::method, DISP_E_OVERFLOW},
        {"Echo", {Variant::Text("z")}, Kind::property_put, DISP_E_MEMBERNOTFOUND},
        {"Label",
         {Variant::Text("a"), Variant::Text("b")},
         Kind::property_put,
         DISP_E_BADPARAMCOUNT},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.member);
        try {
            call(c, b.member, b.args, b.kind);
            ADD_FAILURE() << "must raise";
        } catch (const AutomationError& e) {
            EXPECT_EQ(e.code(), b.code) << e.what();
        }
    }
    EXPECT_FALSE(c.GetIDOfName("NoSuchMember"));
    EXPECT_THROW(c.Invoke(22, Kind::method), AutomationError);
    // The site is declared after the control and so destroyed before it. Detaching it here leaves
    // the control without a dangling pointer.
    c.SetSite(nullptr);
    EXPECT_NO_THROW(call(c, "Add", {Variant::I2(1), Variant::I2(1)}));  // no site: event dropped
}

TEST_F(Automation, VariantConversions) {
    struct Case {
        Variant from;
        VARTYPE to;
        Variant expect;
    };
    // Text may be decimal or hexadecimal. True becomes -1 as a number, and a colour keeps its 32
    // bits, so 0xFFFFFFFF also becomes -1.
    const Case cases[] = {
        {Variant::Text("-1"), VT_I2, Variant::I2(-1)},
        {Variant::Text("0x20191"), VT_I4, Variant::I4(0x20191)},
        {Variant::Text("TRUE"), VT_BOOL, Variant::Bool(true)},
        {Variant::Text("0"), VT_BOOL, Variant::Bool(false)},
        {Variant::Bool(true), VT_I4, Variant::I4(-1)},
        {Variant::I2(-7), VT_BSTR, Variant::Text("-7")},
        {Variant::Bool(false), VT_BSTR, Variant::Text("false")},
        {Variant::I4(300), VT_I2, Variant::I2(300)},
        {Variant::Text("0xFFFFFFFF"), VT_COLOR, Variant::I4(-1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.from.convert_to(c.to), c.expect);
    // Conversions raise rather than approximate: 1.5 is not rounded, empty text is not taken as
    // zero, and 70000 is not cut down to its low 16 bits, 4464.
    EXPECT_THROW(Variant::Text("1.5").convert_to(VT_I4), AutomationError);
    EXPECT_THROW(Variant::Text("").convert_to(VT_I2), AutomationError);
    EXPECT_THROW(Variant::I4(70000).convert_to(VT_I2), AutomationError);
}

TEST_F(Automation, PersistenceVerbsAndDialogs) {
    auto a = create();
    COleControl& c = a->control();
    c.SetBackColor(0x00123456);
    PropertyBag bag = c.SaveState();
    EXPECT_EQ(bag.at("_Version"), Variant::I4(0x00010000));
    EXPECT_EQ(bag.at("BackColor"), Variant::I4(0x00123456));

    auto b = create();
    // Loading into a second control shows that the bag alone carries the state.
    b->control().LoadState(bag);
    EXPECT_EQ(b->control().GetBackColor(), 0x00123456u);
    b->control().ResetState();
    EXPECT_EQ(b->control().GetBackColor(), 0x80000005u);
    b->control().LoadState({{"BackColor", Variant::Text("not a colour")}});
    EXPECT_EQ(b->control().GetBackColor(), 0x80000005u);  // unreadable value: the default
    EXPECT_EQ(c.TranslateColor(0x00123456), 0x00123456u);
    // A colour with the top bit set names a system colour by index, here 5, and is looked up. The
    // plain value above passes through unchanged.
    EXPECT_EQ(c.TranslateColor(0x80000005u), RGB(255, 255, 255));

    Site site;
    c.SetSite(&site);
    EXPECT_EQ(c.DoVerb(OLEIVERB_PROPERTIES), S_OK);
    // The control asks its site to show the pages, so the Site's record is where the verb's effect
    // can be seen.
    EXPECT_EQ(site.pages, std::vector<std::string>{"General"});
    c.Invoke(DISPID_ABOUTBOX, Kind::method);
    EXPECT_EQ(site.dialogs, std::vector<std::string>{"About Probe Control"});
}

TEST_F(Automation, PaintingGoesThroughOnDraw) {
    auto inst = create();
    COleControl& c = inst->control();
    c.MoveWindow(30, 20);
    // Painting happens in the event loop, so the surface is read only after the loop has run.
    EventLoop::current().run_for(std::chrono::milliseconds(10));
    const Surface& s = c.GetSurface();
    // The last pixel of the 30 by 20 window, far from the text, must have the background colour.
    EXPECT_EQ(s.GetPixel(29, 19), RGB(255, 255, 255));
    // Counts pixels that are not white within one character cell, so the check does not depend on
    // the exact shape of the letter.
    int ink = 0;
    for (int y = 0; y < CDC::kFontHeight; ++y) {
        for (int x = 0; x < CDC::kFontWidth; ++x)
            ink += s.GetPixel(x, y) != RGB(255, 255, 255);
    }
    EXPECT_GT(ink, 5);  // the "P" at the top-left corner
}

TEST_F(Automation, RegistrationReportsAnUnwritableRegistry) {
    std::string error;
    auto m = LoadedModule::load((probe_dir() / "libtarnprobe.so").string(), &error);
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->RegisterServer(), S_OK);
    EXPECT_TRUE(Registry().clsid_of_progid("PROBE.ProbePropPage.1"));
    ASSERT_EQ(m->UnregisterServer(), S_OK);
    // The registry can be expected to be empty because it belongs to this test alone.
    EXPECT_TRUE(Registry().keys().empty());

    // A path below a plain file cannot be created by any user, so the failure does not depend on
    // file permissions. The module is already loaded, which shows that the new path is picked up
    // at the next call.
    std::ofstream(dir / "plain-file") << "x";
    Settings s = Settings::current();
    s.registry_path = (dir / "plain-file" / "registry").string();
    Settings::set(s);
    EXPECT_EQ(m->RegisterServer(), SELFREG_E_TYPELIB);
    EXPECT_EQ(m->UnregisterServer(), SELFREG_E_TYPELIB);
}

}  // namespace
