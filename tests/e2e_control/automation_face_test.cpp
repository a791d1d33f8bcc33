// The control's face to containers: dispatch ids and names, events' type
// description, About box, property page, painting, and self-registration.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace tarn::control::e2e {
namespace {

// These tests check what a host sees of the control rather than what it sends to a device. The
// first two work on the control the fixture creates, compare its member table and type library
// with literal tables, and read the dialogs and pages that the fixture's site records. The last
// one loads the built shared library itself and follows one cycle: register, inspect the registry,
// create an object, release it, unregister. That order matters, because creation with no fallback
// folder depends on the entries registration writes, and the final checks expect them gone.
TEST_F(ControlE2E, DispatchIdsNamesAndParameters) {
    auto& ctrl = CreateControl();
    const struct {
        platform::DISPID id;
        const char* name;
        std::vector<std::string> params;
    } expected[] = {
        {1, "SetServerIP", {"ServerIP"}},
        {2, "RemoteReset", {}},
        {3, "PTZControl", {"action_id", "camera_id", "param"}},
        {4, "GetDO", {}},
        {5, "GetDOState", {}},
        {6, "GetPTZCamera", {}},
        {7, "GetPTZCapacity", {}},
        {8, "SetDOState", {"AlarmOut_id", "State"}},
        {9, "SetUserName", {"UserName"}},
        {10, "SetPassWord", {"PassWord"}},
        {11, "GetDIState", {}},
        {12, "GetMotionState", {}},
        {13, "GetVideoLossState", {}},
        {14, "GetLoginLevel", {}},
        {15, "GetHDDUsagePercentage", {}},
        {16, "GetHddState", {}},
        {17, "SetTime", {"Year", "Month", "Date", "Hour", "Minute", "Second"}},
        {18, "GetCaption", {"CameraID"}},
        {19, "SetCaption", {"CameraID", "Caption"}},
        {20, "GetTime", {}},
        {21, "Close", {}},
        {-552, "AboutBox", {}},
    };
    // Each row is checked in both directions, name to id and id to member, so a name bound to the
    // wrong id cannot pass. Parameter names are compared as an ordered list, so swapping two of
    // them fails as well.
    for (const auto& e : expected) {
        EXPECT_EQ(ctrl.GetIDOfName(e.name), e.id) << e.name;
        const auto* member = ctrl.FindMember(e.id);
        // A fatal assertion, because the loop below dereferences the member.
        ASSERT_NE(member, nullptr) << e.name;
        std::vector<std::string> names;
        for (const auto& p : member->params) {
            names.push_back(p.name);
        }
        EXPECT_EQ(names, e.params) << e.name;
    }
    // Methods only: no stock property joins them.
    EXPECT_EQ(ctrl.GetMembers().size(), std::size(expected));
    // A stock property would show up by name or by id, so both look-ups must come back empty.
    EXPECT_FALSE(ctrl.GetIDOfName("BackColor"));
    EXPECT_EQ(ctrl.FindMember(platform::DISPID_BACKCOLOR), nullptr);
    // Integer widths are part of the interface: login level and disk state return 16 bits while
    // the disk percentage returns 32. PTZControl takes 16-bit arguments and SetTime 32-bit ones.
    EXPECT_EQ(ctrl.FindMember(14)->result, platform::VT_I2);
    EXPECT_EQ(ctrl.FindMember(16)->result, platform::VT_I2);
    EXPECT_EQ(ctrl.FindMember(15)->result, platform::VT_I4);
    EXPECT_EQ(ctrl.FindMember(18)->result, platform::VT_BSTR);
    EXPECT_EQ(ctrl.FindMember(3)->params[0].type, platform::VT_I2);
    EXPECT_EQ(ctrl.FindMember(17)->params[0].type, platform::VT_I4);
    // Booleans are automation booleans: true is all bits set.
    EXPECT_EQ(CallId(9, {Variant::Text("x")}).as_variant_bool(), platform::VARIANT_TRUE);
    // 22 is the first id past the last positive one in the table, 21. The call has to throw: if it
    // returns, ADD_FAILURE runs, and if it throws, the error code must say that the member was not
    // found.
    for (platform::DISPID unknown : {22, 23, 100}) {
        try {
            CallId(unknown);
            ADD_FAILURE() << "dispatch id " << unknown << " named a member";
        } catch (const platform::AutomationError& e) {
            EXPECT_EQ(e.code(), platform::DISP_E_MEMBERNOTFOUND);
        }
    }
}

TEST_F(ControlE2E, TypeLibraryEventsAboutBoxPropertyPageAndPainting) {
    auto& ctrl = CreateControl();
    const auto& lib = instance_->type_library();
    EXPECT_EQ(lib.name, "CONTROLLib");
    EXPECT_EQ(lib.help, "Control ActiveX Control module");
    EXPECT_EQ(lib.help_file, "Control.hlp");
    EXPECT_EQ(lib.major, 1);
    EXPECT_EQ(lib.minor, 0);
    // Events live in their own interface with their own numbering, so ids 1 to 4 here do not clash
    // with methods 1 to 4 of the dispatch interface.
    const auto* events = lib.find_interface("_DControlEvents");
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->help, "Event interface for Control Control");
    const struct {
        platform::DISPID id;
        const char* name;
        std::size_t params;
    } expected_events[] = {{1, "MotionStatusChange", 1},
                           {2, "DIStatusChange", 1},
                           {3, "VLossStatusChange", 1},
                           {4, "HDDFull", 0}};
    for (const auto& e : expected_events) {
        const auto* member = events->find(e.id);
        ASSERT_NE(member, nullptr) << e.name;
        EXPECT_EQ(member->name, e.name);
        EXPECT_EQ(member->params.size(), e.params);
    }
    const auto* dispatch = lib.find_interface("_DControl");
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->help, "Dispatch interface for Control Control");
    // The single class has to name both interfaces as its defaults, one for incoming calls and one
    // as the source of events.
    ASSERT_EQ(lib.classes.size(), 1u);
    EXPECT_EQ(lib.classes[0].name, "Control");
    EXPECT_EQ(lib.classes[0].default_interface, "_DControl");
    EXPECT_EQ(lib.classes[0].default_source, "_DControlEvents");

    // Invoked by its id, as a container would do it. The result is read from the site, which
    // records the dialog.
    CallId(platform::DISPID_ABOUTBOX);
    ASSERT_EQ(site_.dialogs.size(), 1u);
    EXPECT_EQ(site_.dialogs[0].title, "About Control");

    const auto pages = ctrl.GetPropertyPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].progid, "CONTROL.ControlPropPage.1");
    EXPECT_EQ(pages[0].name, "Control Property Page");
    EXPECT_EQ(pages[0].caption, "General");
    // The properties verb must lead to the same page that GetPropertyPages lists, so the progid is
    // compared again on the site's side.
    ctrl.DoVerb(platform::OLEIVERB_PROPERTIES);
    ASSERT_EQ(site_.shown_pages.size(), 1u);
    EXPECT_EQ(site_.shown_pages[0].progid, "CONTROL.ControlPropPage.1");

    // "C" at the top-left corner and nothing else.
    ctrl.MoveWindow(40, 30);
    ctrl.UpdateWindow();
    const auto& surface = ctrl.GetSurface();
    // With a 40 by 30 window, (39, 29) is the last pixel, the corner farthest from the letter. Its
    // colour serves as the background, so the test needs no fixed colour value.
    const auto background = surface.GetPixel(39, 29);
    int inked = 0;
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            if (surface.GetPixel(x, y) != background) {
                EXPECT_LT(x, platform::CDC::kFontWidth) << x << "," << y;
                EXPECT_LT(y, platform::CDC::kFontHeight) << x << "," << y;
                ++inked;
            }
        }
    }
    // A blank surface would satisfy the bounds checks in the loop, so a minimum of drawn pixels
    // proves that something was painted.
    EXPECT_GT(inked, 5);
}

TEST_F(ControlE2E, SelfRegistrationWritesTheEntriesCreationUsesAndRemovesThem) {
    std::string error;
    auto module = platform::LoadedModule::load(BinDir() + "/libtarncontrol.so", &error);
    ASSERT_TRUE(module) << error;
    ASSERT_EQ(module->RegisterServer(), platform::S_OK);

    // The path comes from the current settings, and the later look-ups reuse it, so all of them
    // read the same registry.
    const std::string registry_path = platform::Settings::current().registry_path;
    {
        platform::Registry registry(registry_path);
        const auto clsid = registry.clsid_of_progid("CONTROL.ControlCtrl.1");
        ASSERT_TRUE(clsid);
        const std::string key = "CLSID\\" + clsid->to_string();
        EXPECT_EQ(registry.get(key), "Control Control");
        EXPECT_EQ(registry.get(key, "ProgID"), "CONTROL.ControlCtrl.1");
        EXPECT_EQ(registry.get(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        // The value is stored as decimal text: 0x20191 becomes "131473".
        EXPECT_EQ(registry.get(key + "\\MiscStatus", "1"), std::to_string(0x20191));
        EXPECT_EQ(registry.get(key, "Version"), "1.0");
        const auto module_path = registry.module_of(*clsid);
        ASSERT_TRUE(module_path);
        EXPECT_NE(module_path->find("libtarncontrol.so"), std::string::npos);
        EXPECT_TRUE(registry.clsid_of_progid("CONTROL.ControlPropPage.1"));
    }
    // The class factory by class id, and the unload test while an object
    // lives and after it has gone.
    using GetClassObjectFn =
        platform::HRESULT (*)(const platform::CLSID*, const platform::IID*, void**);
    using CanUnloadNowFn = platform::HRESULT (*)();
    // The entry points are looked up by their exported names, so this also proves that the library
    // exports them unmangled.
    void* handle = ::dlopen((BinDir() + "/libtarncontrol.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    const auto get_class_object =
        reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    const auto can_unload_now =
        reinterpret_cast<CanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    ASSERT_TRUE(get_class_object && can_unload_now);
    const auto clsid = platform::Registry(registry_path).clsid_of_progid("CONTROL.ControlCtrl.1");
    ASSERT_TRUE(clsid);
    void* factory = nullptr;
    EXPECT_EQ(get_class_object(&*clsid, nullptr, &factory), platform::S_OK);
    EXPECT_NE(factory, nullptr);
    const platform::CLSID unknown{};
    // A class id the module does not serve must be refused with this specific code.
    EXPECT_EQ(get_class_object(&unknown, nullptr, &factory), platform::CLASS_E_CLASSNOTAVAILABLE);
    // The factory obtained above does not count as a living object, so the module still reports
    // that it can be unloaded.
    EXPECT_EQ(can_unload_now(), platform::S_OK);

    // Created through the registry alone, no fallback folder.
    auto created = platform::CreateControl("CONTROL.ControlCtrl.1", &error, {});
    ASSERT_TRUE(created) << error;
    EXPECT_EQ(created->control().GetIDOfName("GetHddState"), 16);
    // The answer changes to S_FALSE while the created control lives and returns to S_OK once
    // reset() has released it.
    EXPECT_EQ(can_unload_now(), platform::S_FALSE);
    created.reset();
    EXPECT_EQ(can_unload_now(), platform::S_OK);
    ::dlclose(handle);

    ASSERT_EQ(module->UnregisterServer(), platform::S_OK);
    platform::Registry after(registry_path);
    EXPECT_FALSE(after.clsid_of_progid("CONTROL.ControlCtrl.1"));
    EXPECT_FALSE(after.clsid_of_progid("CONTROL.ControlPropPage.1"));
    // With the entries removed and no fallback folder given, creation has nothing left to find the
    // module by.
    EXPECT_FALSE(platform::CreateControl("CONTROL.ControlCtrl.1", &error, {}));
}

}  // namespace
}  // namespace tarn::control::e2e
