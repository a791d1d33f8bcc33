/*
 * Supplies the error texts and the member lookups of the automation layer. An AutomationError
 * without its own description takes one from describe_hresult. The find methods are linear
 * searches that return a pointer into the searched container, or null, so the result lasts no
 * longer than that container stays unchanged.
 */
#include "platform/automation.h"

#include <strings.h>

#include <cstdio>

namespace tarn::platform {

// The fallback makes sure a thrown error carries a text: an empty description with DISP_E_OVERFLOW
// becomes "Overflow".
AutomationError::AutomationError(HRESULT code, std::string description)
    : code_(code),
      description_(description.empty() ? describe_hresult(code) : std::move(description)) {}

void ThrowError(HRESULT code, std::string description) {
    throw AutomationError(code, std::move(description));
}

std::string describe_hresult(HRESULT code) {
    switch (code) {
        case S_OK:
            return "Success";
        case E_FAIL:
            return "Unspecified failure";
        case E_NOINTERFACE:
            return "No such interface";
        case E_OUTOFMEMORY:
            return "Out of memory";
        case CLASS_E_CLASSNOTAVAILABLE:
            return "Class not available";
        case REGDB_E_CLASSNOTREG:
            return "Class not registered";
        case DISP_E_MEMBERNOTFOUND:
            return "Member not found";
        case DISP_E_TYPEMISMATCH:
            return "Type mismatch";
        case DISP_E_UNKNOWNNAME:
            return "Unknown name";
        case DISP_E_EXCEPTION:
            return "Exception occurred";
        case DISP_E_OVERFLOW:
            return "Overflow";
        case DISP_E_BADPARAMCOUNT:
            return "Invalid number of parameters";
        case SELFREG_E_TYPELIB:
            return "Type library could not be registered";
        case SELFREG_E_CLASS:
            return "Classes could not be registered";
        case CTL_E_SETNOTSUPPORTED:
            return "Property cannot be set";
        case CTL_E_GETNOTSUPPORTED:
            return "Property cannot be read";
        case CTL_E_FILENOTFOUND:
            return "File not found";
        case CTL_E_ILLEGALFUNCTIONCALL:
            return "Illegal function call";
        default:
            break;
    }
    char buf[32];
    // Codes without a text are shown as eight hex digits, zero-padded; the cast keeps the bit
    // pattern of negative codes, so -1 gives "Error 0xFFFFFFFF".
    std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(code));
    return buf;
}

const MemberInfo* InterfaceInfo::find(DISPID id) const {
    for (auto& m : members) {
        if (m.dispid == id)
            return &m;
    }
    return nullptr;
}

// Ignores case. The sizes are compared first because strncasecmp looks at wanted.size() characters
// at most: without that test "Back" would also match "BackColor". With duplicates the first member
// wins.
const MemberInfo* InterfaceInfo::find(std::string_view wanted) const {
    for (auto& m : members) {
        if (m.name.size() == wanted.size() &&
            strncasecmp(m.name.data(), wanted.data(), wanted.size()) == 0)
            return &m;
    }
    return nullptr;
}

// Unlike member names, interface names must match in case.
const InterfaceInfo* TypeLibraryInfo::find_interface(std::string_view n) const {
    for (auto& i : interfaces) {
        if (i.name == n)
            return &i;
    }
    return nullptr;
}

const DispatchEntry* DispatchTable::find(DISPID id) const {
    for (auto& e : entries_) {
        if (e.info.dispid == id)
            return &e;
    }
    return nullptr;
}

// Same matching rule as InterfaceInfo::find, so a name resolves alike in the description and in
// the table that dispatches it.
const DispatchEntry* DispatchTable::find(std::string_view name) const {
    for (auto& e : entries_) {
        if (e.info.name.size() == name.size() &&
            strncasecmp(e.info.name.data(), name.data(), name.size()) == 0)
            return &e;
    }
    return nullptr;
}

// Returns copies in table order, so the caller may keep or change them without touching the
// dispatch entries.
std::vector<MemberInfo> DispatchTable::members() const {
    std::vector<MemberInfo> out;
    out.reserve(entries_.size());
    for (auto& e : entries_)
        out.push_back(e.info);
    return out;
}

// Describes an event as a member of kind method. It only builds the value; the caller has to add
// it to an interface. Fields not set here keep their defaults.
MemberInfo event(DISPID id, std::string name, std::vector<ParamInfo> params, std::string help) {
    MemberInfo m;
    m.dispid = id;
    m.name = std::move(name);
    m.kind = MemberKind::method;
    m.params = std::move(params);
    m.help = std::move(help);
    return m;
}

}  // namespace tarn::platform
