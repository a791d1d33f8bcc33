// The device control module: its type library, the class factories of the
// control and its property page, and the four module exports.
#include "control/control_ctrl.h"
#include "control/control_typelib.h"
#include "platform/module.h"

namespace tarn::control {
namespace {

// Builds the module description on the first call and returns that same object afterwards; C++
// runs the initializer of a static local once, even when threads race to it.
const platform::COleControlModule& ControlModule() {
    static const platform::COleControlModule module = [] {
        platform::ClassRegistration control;
        control.clsid = ControlClsid();
        control.progid = kControlProgId;
        control.type_name = kControlUserTypeName;
        control.is_control = true;
        control.misc_status = kControlMiscStatus;
        control.toolbox_bitmap = 1;
        // In a single-threaded apartment COM delivers calls on the thread that created the object,
        // which suits a control whose window, timer and blocking socket calls share one thread.
        control.threading_model = "Apartment";
        control.property_pages = {ControlPropPageClsid()};

        platform::ClassRegistration page;
        page.clsid = ControlPropPageClsid();
        page.progid = kPropPageProgId;
        page.type_name = kPropPageName;
        page.is_control = false;

        std::vector<platform::COleObjectFactory> factories;
        factories.emplace_back(control, [] {
            auto ctrl = std::make_unique<CControlCtrl>();
            ctrl->SetClassName("Control");
            return std::unique_ptr<platform::COleControl>(std::move(ctrl));
        });
        // The page is registered as a class but has no COleControl behind it, so its factory
        // yields a null pointer; its content comes from ControlPropertyPage(), passed below.
        factories.emplace_back(page, [] { return std::unique_ptr<platform::COleControl>(); });
        return platform::COleControlModule(ControlTypeLibrary(), std::move(factories),
                                           {ControlPropertyPage()});
    }();
    return module;
}

}  // namespace
}  // namespace tarn::control

TARN_CONTROL_MODULE(::tarn::control::ControlModule())
