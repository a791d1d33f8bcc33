/*
 * Gives controls their shared behaviour: members called by dispatch id, events sent to the site,
 * and properties saved, loaded and reset. Invoke looks an id up in the control's own table, then
 * falls back to the stock background colour, checks and converts the arguments and runs the entry.
 * State passes through DoPropExchange in both directions, and the loading flag of CPropExchange
 * decides whether values enter the bag or leave it. Without a site, events are dropped and dialogs
 * answer IDOK.
 */
#include "platform/olecontrol.h"

namespace tarn::platform {

// The default site shows nothing and answers as if the user had accepted.
int ControlSite::ShowDialog(COleControl&, const DialogInfo&) {
    return IDOK;
}
void ControlSite::ShowPropertyPages(COleControl&, const std::vector<PropertyPageInfo>&) {}

// False means that value now holds the default. When saving, the value goes into the bag as it is,
// and type and def are not used.
bool CPropExchange::ExchangeProp(const std::string& name, VARTYPE type, Variant& value,
                                 const Variant& def) {
    if (!loading_) {
        bag_[name] = value;
        return true;
    }
    auto it = bag_.find(name);
    if (it == bag_.end()) {
        value = def;
        return false;
    }
    // A stored value that cannot be converted counts as missing, so one bad entry does not stop
    // the remaining properties from loading.
    try {
        value = it->second.convert_to(type);
        return true;
    } catch (const AutomationError&) {
        value = def;
        return false;
    }
}

COleControl::COleControl() {
    back_color_entry_ =
        DispatchTable::property(DISPID_BACKCOLOR, "BackColor", &COleControl::GetBackColor,
                                &COleControl::SetBackColor, "Background colour");
}

COleControl::~COleControl() = default;

const std::vector<MemberInfo>& COleControl::GetEventInfo() const {
    // Static, because the caller receives a reference that must outlive this call.
    static const std::vector<MemberInfo> none;
    return none;
}

void COleControl::OnDraw(CDC*, const CRect&, const CRect&) {}
// An override that does not call this must make both calls itself, or the version and the stock
// colour are left out of the saved state.
void COleControl::DoPropExchange(CPropExchange* px) {
    ExchangeVersion(px, MakeVersion(1, 0));
    ExchangeStockProps(px);
}
void COleControl::OnResetState() {
    ResetStockProps();
}

// The control's own table wins, so a control can replace the stock background colour with an entry
// under the same id.
const DispatchEntry* COleControl::find_entry(DISPID id) const {
    if (const DispatchEntry* e = GetDispatchTable().find(id))
        return e;
    if (id == DISPID_BACKCOLOR && UsesStockBackColor())
        return &back_color_entry_;
    return nullptr;
}

std::vector<MemberInfo> COleControl::GetMembers() const {
    std::vector<MemberInfo> all = GetDispatchTable().members();
    // Added just when the table lacks that id, so the colour is not listed twice.
    if (UsesStockBackColor() && !GetDispatchTable().find(DISPID_BACKCOLOR))
        all.push_back(back_color_entry_.info);
    return all;
}

const MemberInfo* COleControl::FindMember(DISPID id) const {
    const DispatchEntry* e = find_entry(id);
    return e ? &e->info : nullptr;
}

std::optional<DISPID> COleControl::GetIDOfName(std::string_view name) const {
    if (const DispatchEntry* e = GetDispatchTable().find(name))
        return e->info.dispid;
    // A one-entry table lets the stock name be matched by the same rule as the control's own
    // names. The id test before it keeps an entry of the control's own from being bypassed.
    if (UsesStockBackColor() && GetDispatchTable().find(DISPID_BACKCOLOR) == nullptr &&
        DispatchTable({back_color_entry_}).find(name) != nullptr)
        return DISPID_BACKCOLOR;
    return std::nullopt;
}

// Checks run before any member does: the id must exist, the kind must fit and the argument count
// must match. Each failure is thrown as an AutomationError.
Variant COleControl::Invoke(DISPID id, InvokeKind kind, std::span<const Variant> args) {
    const DispatchEntry* e = find_entry(id);
    if (!e)
        throw AutomationError(DISP_E_MEMBERNOTFOUND,
                              "Member not found: dispatch id " + std::to_string(id));
    const MemberInfo& m = e->info;
    if (kind == InvokeKind::property_put) {
        if (m.kind != MemberKind::property) {
            throw AutomationError(DISP_E_MEMBERNOTFOUND, m.name + " is a method, not a property");
        }
        if (!m.writable || !e->put)
            throw AutomationError(CTL_E_SETNOTSUPPORTED, m.name + ": property cannot be set");
        if (args.size() != 1)
            throw AutomationError(DISP_E_BADPARAMCOUNT, m.name + ": a property takes one value");
        // The setter receives the value in the property's declared type; if the conversion throws,
        // the setter is not reached.
        e->put(*this, args[0].convert_to(m.result));
        return Variant{};
    }
    // Reached for both a property read and a method call, so either kind reads the property.
    if (m.kind == MemberKind::property) {
        if (!args.empty())
            throw AutomationError(DISP_E_BADPARAMCOUNT,
                                  m.name + ": a property read takes no arguments");
        return e->call(*this, {});
    }
    // A method without parameters may be called as a property read; one with parameters is turned
    // down here, with the number it needs.
    if (kind == InvokeKind::property_get && !m.params.empty()) {
        throw AutomationError(
            DISP_E_BADPARAMCOUNT,
            m.name + " needs " + std::to_string(m.params.size()) + " argument(s)");
    }
    if (args.size() != m.params.size()) {
        throw AutomationError(DISP_E_BADPARAMCOUNT,
                              m.name + " takes " + std::to_string(m.params.size()) +
                                  " argument(s), got " + std::to_string(args.size()));
    }
    std::vector<Variant> converted;
    converted.reserve(args.size());
    // The whole list is converted before the call, so a bad third argument means the member does
    // not run at all.
    for (std::size_t i = 0; i < args.size(); ++i) {
        try {
            converted.push_back(args[i].convert_to(m.params[i].type));
        } catch (const AutomationError& err) {
            // Keeps the original code and adds the member and the position counted from 1, so
            // index 0 is reported as "argument 1".
            throw AutomationError(err.code(), m.name + ": argument " + std::to_string(i + 1) +
                                                  " (" + m.params[i].name + "): " + err.what());
        }
    }
    return e->call(*this, converted);
}

// Taking args by value lets them be converted in place without changing the caller's list. An id
// that GetEventInfo does not list is dropped silently.
void COleControl::FireEvent(DISPID id, std::vector<Variant> args) {
    if (!site_)
        return;
    for (const MemberInfo& ev : GetEventInfo()) {
        if (ev.dispid != id)
            continue;
        // Stops at the shorter list, so arguments beyond the declared parameters go out
        // unconverted.
        for (std::size_t i = 0; i < args.size() && i < ev.params.size(); ++i) {
            args[i] = args[i].convert_to(ev.params[i].type);
        }
        site_->OnEvent(*this, ev, args);
        return;
    }
}

void COleControl::SetBackColor(OLE_COLOR c) {
    back_color_ = c;
    Invalidate();
}

COLORREF COleControl::TranslateColor(OLE_COLOR c) const {
    // A top byte of 0x80 marks a system colour whose index is the low byte: 0x80000005 selects
    // case 5, white. Other values keep their lower 24 bits as the colour.
    if ((c & 0xFF000000u) == 0x80000000u) {
        // System colours: fixed values of a plain light desktop.
        switch (c & 0xFF) {
            case 5:
                return RGB(255, 255, 255);  // window
            case 8:
                return RGB(0, 0, 0);  // window text
            case 15:
                return RGB(192, 192, 192);  // button face
            default:
                return RGB(192, 192, 192);
        }
    }
    return c & 0x00FFFFFFu;
}

HRESULT COleControl::DoVerb(long verb) {
    switch (verb) {
        // Succeeds even without a site; there is then nothing to show.
        case OLEIVERB_PROPERTIES:
            if (site_)
                site_->ShowPropertyPages(*this, GetPropertyPages());
            return S_OK;
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
            Invalidate();
            return S_OK;
        default:
            return E_FAIL;
    }
}

int COleControl::ShowDialog(const DialogInfo& dialog) {
    return site_ ? site_->ShowDialog(*this, dialog) : IDOK;
}

PropertyBag COleControl::SaveState() {
    PropertyBag bag;
    CPropExchange px(bag, false);
    DoPropExchange(&px);
    return bag;
}

void COleControl::LoadState(const PropertyBag& bag) {
    // CPropExchange works on a bag it may write to, so a copy keeps the caller's bag unchanged.
    PropertyBag copy = bag;
    CPropExchange px(copy, true);
    DoPropExchange(&px);
}

void COleControl::ResetState() {
    OnResetState();
}

// When loading, v comes back as the stored version, or as the current one if the bag has none.
// With convert false, the exchange reports the current version whatever was stored.
void COleControl::ExchangeVersion(CPropExchange* px, std::uint32_t version, bool convert) {
    Variant v = Variant::I4(static_cast<std::int32_t>(version));
    px->ExchangeProp("_Version", VT_I4, v, Variant::I4(static_cast<std::int32_t>(version)));
    std::uint32_t found = static_cast<std::uint32_t>(v.as_i4());
    // Older versions are converted (read as they are); newer ones are read
    // the same way, since no property of ours changed meaning.
    px->version_ = convert ? found : version;
}

// The colour travels as a signed 32-bit value. The casts keep the bits, so 0x80000005 is negative
// in the bag and comes back unchanged.
void COleControl::ExchangeStockProps(CPropExchange* px) {
    Variant v = Variant::I4(static_cast<std::int32_t>(back_color_));
    px->ExchangeProp("BackColor", VT_I4, v, Variant::I4(static_cast<std::int32_t>(0x80000005u)));
    // Assigned directly, not through SetBackColor, so loading the colour does not itself ask for a
    // repaint.
    if (px->IsLoading())
        back_color_ = static_cast<OLE_COLOR>(v.as_i4());
}

void COleControl::ResetStockProps() {
    // Must match the default in ExchangeStockProps, so that a reset gives the same colour as
    // loading an empty bag.
    back_color_ = 0x80000005u;
}

// The full client area is passed as both rectangles, so each paint asks OnDraw for the complete
// picture.
void COleControl::OnPaint() {
    CDC* dc = CWnd::GetDC();
    CRect bounds;
    GetClientRect(&bounds);
    OnDraw(dc, bounds, bounds);
    ReleaseDC(dc);
}

}  // namespace tarn::platform
