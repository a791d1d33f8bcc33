// The video control as containers see it: its module registers itself, is
// created by programmatic id through the registry, describes _DVideo, shows
// its About box and property page, keeps BackColor, and shows live pictures.
#include "video_fixture.h"

#include "../video/temp_dir.h"

#include "platform/container.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace video::testing {
namespace {

// Folder in which the tests look for libtarnvideo.so: TARN_BIN_DIR when it is set, otherwise the
// folder of the test program itself.
std::string BinDir() {
    const char* dir = std::getenv("TARN_BIN_DIR");
    return dir ? dir : pf::executable_dir();
}

// Plays the container's part without any user interface: it stores what the control asks to have
// shown and answers dialogs with OK at once. Dialogs add up, while pages holds just the latest
// request. The control is given a pointer to the site, so detach it with SetSite(nullptr) before
// the site is destroyed.
class RecordingSite : public pf::ControlSite {
  public:
    void OnEvent(pf::COleControl&, const pf::MemberInfo&, std::span<const pf::Variant>) override {
        ++events;
    }
    int ShowDialog(pf::COleControl&, const pf::DialogInfo& dialog) override {
        dialogs.push_back(dialog);
        return pf::IDOK;
    }
    void ShowPropertyPages(pf::COleControl&, const std::vector<pf::PropertyPageInfo>& p) override {
        pages = p;
    }
    int events = 0;
    std::vector<pf::DialogInfo> dialogs;
    std::vector<pf::PropertyPageInfo> pages;
};

// Loads the module afresh for each test and points the registry at a temporary directory, so
// registering leaves the user's own registry alone. The settings are shared by the whole process,
// so the old ones are saved first and put back in TearDown, which GoogleTest runs even when an
// assertion in SetUp fails.
class VideoModule : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = pf::Settings::current();
        pf::Settings s = saved_;
        s.registry_path = dir_ / "registry";
        pf::Settings::set(s);
        std::string error;
        module_ = pf::LoadedModule::load(BinDir() + "/libtarnvideo.so", &error);
        ASSERT_TRUE(module_) << error;
    }
    void TearDown() override { pf::Settings::set(saved_); }

    TempDir dir_;
    pf::Settings saved_;
    // Declared last, so this reference is released before dir_, where the registry lives, is
    // destroyed.
    std::shared_ptr<pf::LoadedModule> module_;
};

TEST_F(VideoModule, RegistersItselfIsCreatedByProgIdAndUnregisters) {
    ASSERT_EQ(module_->RegisterServer(), pf::S_OK);
    {
        // The inner scope closes this registry object before the control is created and the module
        // unregistered.
        pf::Registry registry(pf::Settings::current().registry_path);
        const auto clsid = registry.clsid_of_progid("VIDEO.VideoCtrl.1");
        ASSERT_TRUE(clsid);
        const std::string key = "CLSID\\" + clsid->to_string();
        EXPECT_EQ(registry.get(key), "Video Control");
        EXPECT_EQ(registry.get(key, "ProgID"), "VIDEO.VideoCtrl.1");
        // A sub-key's value, wherever the registry keeps it.
        auto sub = [&](const std::string& subkey, const std::string& name) {
            auto v = registry.get(key + "\\" + subkey, name);
            // The fallback reads the same entry as a value of the class key, for example one named
            // "InprocServer32\ThreadingModel".
            return v ? v : registry.get(key, subkey + "\\" + name);
        };
        EXPECT_EQ(sub("InprocServer32", "ThreadingModel"), "Apartment");
        // The flags are stored as decimal text: 0x20191 is "131473".
        EXPECT_EQ(sub("MiscStatus", "1"), std::to_string(0x20191));
        EXPECT_EQ(registry.get(key, "Version"), "1.0");
        const auto path = registry.module_of(*clsid);
        ASSERT_TRUE(path);
        EXPECT_NE(path->find("libtarnvideo.so"), std::string::npos);
        // The property page has a class id of its own; the control's PropertyPages value must name
        // that same id, or a container couldn't get from the control to its page.
        const auto page = registry.clsid_of_progid("VIDEO.VideoPropPage.1");
        ASSERT_TRUE(page);
        EXPECT_EQ(registry.get("CLSID\\" + page->to_string()), "Video Property Page");
        EXPECT_EQ(registry.get(key, "PropertyPages"), page->to_string());
    }
    std::string error;
    // The same call must fail once the module is unregistered, at the end of this test, which
    // shows that the registry entries are what lets it succeed here.
    auto created = pf::CreateControl("VIDEO.VideoCtrl.1", &error, {});
    ASSERT_TRUE(created) << error;
    EXPECT_EQ(created->control().GetIDOfName("PlayStart"), 9);
    EXPECT_EQ(module_->module()->live_objects(), 1);
    // The control has to be gone before CanUnloadNow is asked: S_OK means that no object of the
    // module is in use any more.
    created.reset();
    EXPECT_EQ(module_->module()->CanUnloadNow(), pf::S_OK);

    ASSERT_EQ(module_->UnregisterServer(), pf::S_OK);
    EXPECT_FALSE(pf::CreateControl("VIDEO.VideoCtrl.1", &error, {}));
}

TEST_F(VideoModule, ARegistryThatCannotBeWrittenGivesTheTypeLibraryError) {
    // The registry's folder is a plain file: nothing can be written there.
    const std::string blocker = dir_ / "blocker";
    // A path that leads through a plain file fails even for root, whereas a folder merely marked
    // read-only would still be writable for root.
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    pf::Settings s = pf::Settings::current();
    s.registry_path = blocker + "/registry";
    pf::Settings::set(s);
    // 0x80040200 is the standard SELFREG_E_TYPELIB. The cast is there because the literal is
    // unsigned.
    EXPECT_EQ(module_->RegisterServer(), static_cast<pf::HRESULT>(0x80040200u));
}

TEST_F(VideoModule, DispatchInterfaceTypeLibraryAboutBoxPropertyPageAndBackColor) {
    std::string error;
    auto created = pf::CreateControl("VIDEO.VideoCtrl.1", &error, {BinDir()});
    ASSERT_TRUE(created) << error;
    pf::COleControl& ctrl = created->control();
    // One row per method, with ids 2 to 13; id 1 is a read-only property and is checked separately
    // below. param_type applies to each parameter of the row, and for methods without parameters
    // it is never compared.
    const struct {
        pf::DISPID id;
        const char* name;
        std::vector<std::string> params;
        pf::VARTYPE param_type;
    } expected[] = {
        {2, "SetServerIP", {"ServerIP"}, pf::VT_BSTR},
        {3, "Setcamera", {"CameraID"}, pf::VT_I2},
        {4, "StartSaveImage", {"FileName"}, pf::VT_BSTR},
        {5, "StopSaveImage", {}, pf::VT_EMPTY},
        {6, "SaveSinglePicture", {"FileName"}, pf::VT_BSTR},
        {7, "LiveStart", {}, pf::VT_EMPTY},
        {8, "LiveStop", {}, pf::VT_EMPTY},
        {9, "PlayStart", {"FileName"}, pf::VT_BSTR},
        {10, "PlayStop", {}, pf::VT_EMPTY},
        {11, "SetUserName", {"UserName"}, pf::VT_BSTR},
        {12, "SetPassWord", {"PassWord"}, pf::VT_BSTR},
        {13, "Close", {}, pf::VT_EMPTY},
    };
    for (const auto& e : expected) {
        // Checked in both directions, from name to id and from id to member, so that calls by name
        // and calls by number reach the same method.
        EXPECT_EQ(ctrl.GetIDOfName(e.name), e.id) << e.name;
        const auto* m = ctrl.FindMember(e.id);
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_EQ(m->kind, pf::MemberKind::method);
        EXPECT_EQ(m->result, pf::VT_BOOL) << e.name;
        std::vector<std::string> names;
        for (const auto& p : m->params) {
            names.push_back(p.name);
            EXPECT_EQ(p.type, e.param_type) << e.name;
        }
        // Comparing the whole list covers the number, order and spelling of the parameters at
        // once.
        EXPECT_EQ(names, e.params) << e.name;
    }
    const auto* ackstr = ctrl.FindMember(1);
    ASSERT_NE(ackstr, nullptr);
    EXPECT_EQ(ackstr->name, "GetAckstr");
    EXPECT_EQ(ackstr->kind, pf::MemberKind::property);
    EXPECT_FALSE(ackstr->writable);
    // -501 and -552 are the ids that ActiveX reserves for BackColor and AboutBox, so they don't
    // continue the control's own numbering.
    EXPECT_EQ(ctrl.GetIDOfName("BackColor"), -501);
    EXPECT_EQ(ctrl.GetIDOfName("AboutBox"), -552);
    EXPECT_FALSE(ctrl.GetIDOfName("Fire"));

    const auto& lib = created->type_library();
    EXPECT_EQ(lib.name, "VIDEOLib");
    EXPECT_EQ(lib.help, "Video ActiveX Control module");
    EXPECT_EQ(lib.help_file, "Video.hlp");
    EXPECT_EQ(lib.major, 1);
    EXPECT_EQ(lib.minor, 0);
    const auto* dispatch = lib.find_interface("_DVideo");
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->help, "Dispatch interface for Video Control");
    const auto* events = lib.find_interface("_DVideoEvents");
    ASSERT_NE(events, nullptr);
    // The event interface is declared but has no members, which fits the count of zero events at
    // the end of this test.
    EXPECT_TRUE(events->members.empty());
    ASSERT_EQ(lib.classes.size(), 1u);
    EXPECT_EQ(lib.classes[0].name, "Video");
    EXPECT_EQ(lib.classes[0].default_interface, "_DVideo");
    EXPECT_EQ(lib.classes[0].default_source, "_DVideoEvents");

    RecordingSite site;
    ctrl.SetSite(&site);
    // The About box arrives at the site's ShowDialog, and the properties verb further down at
    // ShowPropertyPages, so both can be checked without a window.
    ctrl.Invoke(pf::DISPID_ABOUTBOX, pf::COleControl::InvokeKind::method);
    ASSERT_EQ(site.dialogs.size(), 1u);
    EXPECT_EQ(site.dialogs[0].title, "About Video Control");
    EXPECT_EQ(site.dialogs[0].lines, std::vector<std::string>{"Video Control, Version 1.0"});
    EXPECT_EQ(site.dialogs[0].buttons, std::vector<std::string>{"OK"});
    ctrl.DoVerb(pf::OLEIVERB_PROPERTIES);
    ASSERT_EQ(site.pages.size(), 1u);
    EXPECT_EQ(site.pages[0].progid, "VIDEO.VideoPropPage.1");
    EXPECT_EQ(site.pages[0].caption, "General");
    EXPECT_EQ(site.pages[0].name, "Video Property Page");

    // BackColor is kept and saved, though painting does not use it.
    const pf::Variant red = pf::Variant::I4(0x0000FF);
    ctrl.Invoke(-501, pf::COleControl::InvokeKind::property_put, std::span(&red, 1));
    // Saved while red, then reset: the check for "not red" shows that the reset took effect, so
    // the red read after LoadState can only have come from the bag.
    const auto bag = ctrl.SaveState();
    ctrl.ResetState();
    EXPECT_NE(ctrl.Invoke(-501, pf::COleControl::InvokeKind::property_get), red);
    ctrl.LoadState(bag);
    EXPECT_EQ(ctrl.Invoke(-501, pf::COleControl::InvokeKind::property_get), red);
    EXPECT_EQ(site.events, 0);
    // The site is declared after the control and so is destroyed first; without this the control
    // would be left with a dangling pointer.
    ctrl.SetSite(nullptr);
}

TEST_F(VideoModule, ACreatedControlShowsLivePicturesFromTheSimulator) {
    auto sim = StartSimulator();
    ASSERT_TRUE(sim);
    std::string error;
    auto created = pf::CreateControl("VIDEO.VideoCtrl.1", &error, {BinDir()});
    ASSERT_TRUE(created) << error;
    pf::COleControl& ctrl = created->control();
    ASSERT_TRUE(pf::Screen::set_depth(24));
    ctrl.MoveWindow(352, 288);
    // Calls a method the way a script does, by looking up its id from the name each time. The name
    // must be one the control knows, since the result is dereferenced unchecked.
    auto call = [&](const char* name, std::vector<pf::Variant> args = {}) {
        return ctrl.Invoke(*ctrl.GetIDOfName(name), pf::COleControl::InvokeKind::method, args);
    };
    // User name, password and camera come before SetServerIP, because that call already sends the
    // login line with whatever credentials are set at the time.
    call("SetUserName", {pf::Variant::Text("demo")});
    call("SetPassWord", {pf::Variant::Text("demo")});
    call("Setcamera", {pf::Variant::I2(2)});
    EXPECT_TRUE(call("SetServerIP", {pf::Variant::Text(sim->address())}).as_bool());
    EXPECT_TRUE(call("LiveStart").as_bool());
    // Painted pictures show as the simulator's bars in the window surface.
    EXPECT_TRUE(PumpUntil([&] {
        // In the 352 x 288 window these are the middles of the first and seventh bars, x = 22 and
        // x = 286 at row 72. Waiting for both avoids checking a surface that hasn't been painted
        // yet; all the bars are checked afterwards.
        const auto& s = ctrl.GetSurface();
        return Near(s.GetPixel(s.width() / 16, s.height() / 4), ColourBars()[0]) &&
               Near(s.GetPixel(13 * s.width() / 16, s.height() / 4), ColourBars()[6]);
    }));
    ExpectColourBars(ctrl.GetSurface());
    EXPECT_TRUE(call("Close").as_bool());
}

}  // namespace
}  // namespace video::testing
