// COleControl: the base class of the kit's controls.
//
// A control is a window (CWnd) with a dispatch interface. It lives on the
// thread whose loop created it; every call below belongs to that thread.
//
// What a derived control provides:
//   - GetDispatchTable(): its members (methods, properties, AboutBox), built
//     once with DispatchTable::method/property; the stock BackColor
//     (DISPID -501) is added by this class unless the table has it.
//   - GetEventInfo(): the members of its event interface (may be empty).
//   - OnDraw, DoPropExchange, OnResetState, OnTimer as it needs.
//   - GetAboutBox() / GetPropertyPages(): descriptions a container shows.
//
// What a container uses: Invoke / GetIDOfName / GetTypeInfo, SetSite (events,
// dialogs), DoVerb, MoveWindow, SaveState / LoadState / ResetState.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/window.h"

namespace tarn::platform {

class COleControl;

// A modal dialog a container can show (About box, property page dialog).
struct TARN_PLATFORM_API DialogInfo {
    int id = 0;                        // resource id (1 = About box, 200 = page)
    std::string title;                 // "About Video Control"
    std::vector<std::string> lines;    // static texts, top to bottom
    std::vector<std::string> buttons;  // "OK"
    bool has_icon = false;
};

struct TARN_PLATFORM_API PropertyPageInfo {
    CLSID clsid;
    std::string progid;   // "VIDEO.VideoPropPage.1"
    std::string name;     // "Video Property Page"
    std::string caption;  // "General"
    DialogInfo dialog;
};

enum : long { OLEIVERB_PRIMARY = 0, OLEIVERB_SHOW = -1, OLEIVERB_PROPERTIES = -7 };
inline constexpr int IDOK = 1;

// The container's side of a control.
class TARN_PLATFORM_API ControlSite {
  public:
    virtual ~ControlSite() = default;
    // An event fired by the control, synchronously, on the control's thread.
    virtual void OnEvent(COleControl& control, const MemberInfo& event,
                         std::span<const Variant> args) = 0;
    // Show a modal dialog; returns the button pressed (IDOK by default).
    virtual int ShowDialog(COleControl& control, const DialogInfo& dialog);
    // Show property pages (the Properties verb).
    virtual void ShowPropertyPages(COleControl& control,
                                   const std::vector<PropertyPageInfo>& pages);
};

// Saved properties: names to values.
using PropertyBag = std::map<std::string, Variant>;

class TARN_PLATFORM_API CPropExchange {
  public:
    CPropExchange(PropertyBag& bag, bool loading) : bag_(bag), loading_(loading) {}
    bool IsLoading() const { return loading_; }
    // The version read (loading) or written (storing) by ExchangeVersion.
    std::uint32_t GetVersion() const { return version_; }
    // Exchange one property; on loading a missing or unconvertible value
    // gives `def`. Returns true when a stored value was used or written.
    bool ExchangeProp(const std::string& name, VARTYPE type, Variant& value, const Variant& def);
    PropertyBag& bag() { return bag_; }

  private:
    friend class COleControl;
    PropertyBag& bag_;
    bool loading_;
    std::uint32_t version_ = 0;
};

// MAKELONG(minor, major), as persisted version numbers are written.
constexpr std::uint32_t MakeVersion(std::uint16_t major, std::uint16_t minor) {
    return (static_cast<std::uint32_t>(major) << 16) | minor;
}

class TARN_PLATFORM_API COleControl : public CWnd {
  public:
    enum class InvokeKind { method, property_get, property_put };

    COleControl();
    ~COleControl() override;

    // --- what a derived control supplies --------------------------------
    virtual const DispatchTable& GetDispatchTable() const = 0;
    virtual const std::vector<MemberInfo>& GetEventInfo() const;
    virtual void OnDraw(CDC* dc, const CRect& bounds, const CRect& invalid);
    virtual void DoPropExchange(CPropExchange* px);
    virtual void OnResetState();
    virtual DialogInfo GetAboutBox() const { return {}; }
    virtual std::vector<PropertyPageInfo> GetPropertyPages() const { return {}; }
    // Whether the stock BackColor joins the control's members (it does by
    // default); a control whose interface has no properties says no.
    virtual bool UsesStockBackColor() const { return true; }
    // Names used in messages ("Video"); the factory sets it.
    const std::string& GetClassName() const { return class_name_; }
    void SetClassName(std::string name) { class_name_ = std::move(name); }

    // --- automation, for containers -------------------------------------
    // The members: the control's table plus the stock properties.
    std::vector<MemberInfo> GetMembers() const;
    const MemberInfo* FindMember(DISPID id) const;
    // Case-insensitive look-up; nullopt names no member.
    std::optional<DISPID> GetIDOfName(std::string_view name) const;
    // Invoke a member. Methods: args converted to the declared parameter
    // types (count must match: DISP_E_BADPARAMCOUNT). property_get of a
    // method with no parameters calls it (scripts read both the same way);
    // property_put needs exactly one argument and a writable property
    // (CTL_E_SETNOTSUPPORTED otherwise). Unknown ids: DISP_E_MEMBERNOTFOUND.
    // Errors raised by the control (ThrowError) propagate as AutomationError.
    Variant Invoke(DISPID id, InvokeKind kind, std::span<const Variant> args = {});

    // --- events ----------------------------------------------------------
    void SetSite(ControlSite* site) { site_ = site; }
    ControlSite* GetSite() const { return site_; }
    // Fire the event `id` of GetEventInfo() with its arguments (converted to
    // the declared parameter types). Without a site it is dropped.
    void FireEvent(DISPID id, std::vector<Variant> args = {});

    // --- stock properties, verbs, dialogs -----------------------------
    OLE_COLOR GetBackColor() const { return back_color_; }
    void SetBackColor(OLE_COLOR c);
    // OLE_COLOR to a COLORREF (system colours map to fixed values).
    COLORREF TranslateColor(OLE_COLOR c) const;
    // OLEIVERB_PROPERTIES shows the property pages through the site; other
    // verbs (primary, show) activate the control and return S_OK; unknown
    // verbs give E_NOTIMPL-like E_FAIL.
    HRESULT DoVerb(long verb);
    // Modal dialog through the site (no site: returns IDOK at once).
    int ShowDialog(const DialogInfo& dialog);
    // The usual AboutBox body: ShowDialog(GetAboutBox()).
    void ShowAboutBox() { ShowDialog(GetAboutBox()); }

    // --- persistence -----------------------------------------------------
    PropertyBag SaveState();
    void LoadState(const PropertyBag& bag);
    void ResetState();  // calls OnResetState
    // Helpers for DoPropExchange: version exchange (with conversion of older
    // versions accepted) and the stock properties (BackColor).
    void ExchangeVersion(CPropExchange* px, std::uint32_t version, bool convert = true);
    void ExchangeStockProps(CPropExchange* px);
    void ResetStockProps();

    // Painting: OnPaint gives OnDraw a DC over the client area.
    void OnPaint() override;
    // The control's device context. Controls here always have a window of
    // their own, so no background paint is needed first.
    CDC* GetDC() { return CWnd::GetDC(); }

  private:
    ControlSite* site_ = nullptr;
    OLE_COLOR back_color_ = 0x80000005u;  // COLOR_WINDOW, the stock default
    std::string class_name_;
    const DispatchEntry* find_entry(DISPID id) const;
    DispatchEntry back_color_entry_;
};

}  // namespace tarn::platform
