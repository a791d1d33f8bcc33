// Automation errors, type descriptions and dispatch tables.
//
// A control describes its dispatch interface once, as a DispatchTable of
// members bound to its member functions; the same table gives the type
// description (for registration, `help` and look-up by name) and the
// invocation by dispatch id. Parameter and result types are deduced from the
// bound member function: bool -> VT_BOOL, std::int16_t -> VT_I2,
// std::int32_t -> VT_I4, OLE_COLOR -> VT_COLOR, std::string -> VT_BSTR,
// void -> VT_EMPTY.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/guid.h"
#include "platform/variant.h"

namespace tarn::platform {

// HRESULTs the layer uses.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
// Control errors (scode of the framework's "property cannot be set" etc.).
inline constexpr HRESULT CTL_E_SETNOTSUPPORTED = static_cast<HRESULT>(0x800A017Fu);      // 383
inline constexpr HRESULT CTL_E_GETNOTSUPPORTED = static_cast<HRESULT>(0x800A018Au);      // 394
inline constexpr HRESULT CTL_E_FILENOTFOUND = static_cast<HRESULT>(0x800A0035u);         // 53
inline constexpr HRESULT CTL_E_ILLEGALFUNCTIONCALL = static_cast<HRESULT>(0x800A0005u);  // 5

// Raised by invocation; a container reports `what()`.
class TARN_PLATFORM_API AutomationError : public std::exception {
  public:
    AutomationError(HRESULT code, std::string description);
    const char* what() const noexcept override { return description_.c_str(); }
    HRESULT code() const { return code_; }

  private:
    HRESULT code_;
    std::string description_;
};
// Raise the error a control reports to its container (the framework's
// ThrowError): code plus a description (a default text when empty).
[[noreturn]] TARN_PLATFORM_API void ThrowError(HRESULT code, std::string description = {});
// The default description of a known code ("Property cannot be set" ...).
TARN_PLATFORM_API std::string describe_hresult(HRESULT code);

// Standard dispatch ids.
inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

enum class MemberKind { method, property };

struct TARN_PLATFORM_API ParamInfo {
    std::string name;
    VARTYPE type = VT_EMPTY;
};

struct TARN_PLATFORM_API MemberInfo {
    DISPID dispid = 0;
    std::string name;
    MemberKind kind = MemberKind::method;
    std::vector<ParamInfo> params;  // methods (and events)
    VARTYPE result = VT_EMPTY;      // methods: result; properties: value type
    bool readable = true;           // properties
    bool writable = false;          // properties
    std::string help;
};

enum InterfaceFlags : unsigned { IF_NONE = 0, IF_HIDDEN = 1, IF_DISPATCHABLE = 2, IF_SOURCE = 4 };

struct TARN_PLATFORM_API InterfaceInfo {
    std::string name;  // "_DVideo"
    GUID iid;
    std::string help;
    unsigned flags = IF_NONE;
    std::vector<MemberInfo> members;
    const MemberInfo* find(DISPID id) const;
    // Case-insensitive, as automation names are.
    const MemberInfo* find(std::string_view name) const;
};

struct TARN_PLATFORM_API CoClassInfo {
    std::string name;  // "Video"
    GUID clsid;
    std::string help;
    std::string default_interface;  // "_DVideo"
    std::string default_source;     // "_DVideoEvents"
};

struct TARN_PLATFORM_API TypeLibraryInfo {
    std::string name;  // "VIDEOLib"
    GUID libid;
    unsigned short major = 1, minor = 0;
    std::string help;       // "Video ActiveX Control module"
    std::string help_file;  // "Video.hlp"
    std::vector<InterfaceInfo> interfaces;
    std::vector<CoClassInfo> classes;
    const InterfaceInfo* find_interface(std::string_view name) const;
};

// ---------------------------------------------------------------------------
// Dispatch tables.

class COleControl;

struct ParamInfo;
template <class T>
struct VarTypeOf;
template <>
struct VarTypeOf<void> {
    static constexpr VARTYPE value = VT_EMPTY;
};
template <>
struct VarTypeOf<bool> {
    static constexpr VARTYPE value = VT_BOOL;
};
template <>
struct VarTypeOf<std::int16_t> {
    static constexpr VARTYPE value = VT_I2;
};
template <>
struct VarTypeOf<std::int32_t> {
    static constexpr VARTYPE value = VT_I4;
};
template <>
struct VarTypeOf<OLE_COLOR> {
    static constexpr VARTYPE value = VT_COLOR;
};
template <>
struct VarTypeOf<std::string> {
    static constexpr VARTYPE value = VT_BSTR;
};

namespace detail {
template <class T>
T from_variant(const Variant& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return v.convert_to(VT_BOOL).as_bool();
    else if constexpr (std::is_same_v<U, std::int16_t>)
        return v.convert_to(VT_I2).as_i2();
    else if constexpr (std::is_same_v<U, std::int32_t>)
        return v.convert_to(VT_I4).as_i4();
    else if constexpr (std::is_same_v<U, OLE_COLOR>)
        return static_cast<OLE_COLOR>(v.convert_to(VT_I4).as_i4());
    else
        return v.convert_to(VT_BSTR).as_text();
}
template <class T>
Variant to_variant(T&& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return Variant::Bool(value);
    else if constexpr (std::is_same_v<U, std::int16_t>)
        return Variant::I2(value);
    else if constexpr (std::is_same_v<U, std::int32_t>)
        return Variant::I4(value);
    else if constexpr (std::is_same_v<U, OLE_COLOR>)
        return Variant::I4(static_cast<std::int32_t>(value));
    else
        return Variant::Text(std::string(std::forward<T>(value)));
}
template <class C, class R, class... A>
struct member_fn_base {
    using cls = C;
    using result = R;
    static constexpr std::size_t arity = sizeof...(A);
    static std::vector<ParamInfo> params(const std::array<const char*, sizeof...(A)>& names) {
        std::vector<ParamInfo> out;
        std::size_t i = 0;
        ((out.push_back({names[i] ? names[i] : "", VarTypeOf<std::remove_cvref_t<A>>::value}), ++i),
         ...);
        (void)i;
        return out;
    }
    template <class F, std::size_t... I>
    static Variant call_with(C& self, F fn, std::span<const Variant> args,
                             std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            (self.*fn)(from_variant<std::remove_cvref_t<A>>(args[I])...);
            return Variant{};
        } else {
            return to_variant((self.*fn)(from_variant<std::remove_cvref_t<A>>(args[I])...));
        }
    }
    template <class F>
    static Variant call(C& self, F fn, std::span<const Variant> args) {
        return call_with(self, fn, args, std::index_sequence_for<A...>{});
    }
};
template <class F>
struct member_fn;
template <class C, class R, class... A>
struct member_fn<R (C::*)(A...)> : member_fn_base<C, R, A...> {};
template <class C, class R, class... A>
struct member_fn<R (C::*)(A...) const> : member_fn_base<C, R, A...> {};
}  // namespace detail

// One bound member: its description and how to call it on a control.
struct TARN_PLATFORM_API DispatchEntry {
    MemberInfo info;
    // Methods and property reads. Arguments are already converted to the
    // declared parameter types and their count checked.
    std::function<Variant(COleControl&, std::span<const Variant>)> call;
    // Property writes (absent for read-only properties).
    std::function<void(COleControl&, const Variant&)> put;
};

class TARN_PLATFORM_API DispatchTable {
  public:
    DispatchTable() = default;
    DispatchTable(std::vector<DispatchEntry> entries) : entries_(std::move(entries)) {}

    const DispatchEntry* find(DISPID id) const;
    const DispatchEntry* find(std::string_view name) const;  // case-insensitive
    std::vector<MemberInfo> members() const;
    void add(DispatchEntry e) { entries_.push_back(std::move(e)); }
    const std::vector<DispatchEntry>& entries() const { return entries_; }

    // method(2, "SetServerIP", &CVideoCtrl::SetServerIP, {"ServerIP"}, "help")
    // Member functions may be const or not.
    template <class F>
    static DispatchEntry method(
        DISPID id, std::string name, F fn,
        std::array<const char*, detail::member_fn<F>::arity> param_names = {},
        std::string help = {}) {
        using T = detail::member_fn<F>;
        DispatchEntry e;
        e.info.dispid = id;
        e.info.name = std::move(name);
        e.info.kind = MemberKind::method;
        e.info.result = VarTypeOf<std::remove_cvref_t<typename T::result>>::value;
        e.info.help = std::move(help);
        e.info.params = T::params(param_names);
        e.call = [fn](COleControl& self, std::span<const Variant> args) -> Variant {
            return T::call(static_cast<typename T::cls&>(self), fn, args);
        };
        return e;
    }

    // property(1, "GetAckstr", &CVideoCtrl::GetAckstr) : read only (a write
    // raises CTL_E_SETNOTSUPPORTED); property(id, "Name", &C::Get, &C::Set):
    // read and write. The setter takes the value type, by value or const&.
    template <class G, class S = std::nullptr_t>
    static DispatchEntry property(DISPID id, std::string name, G get, S set = nullptr,
                                  std::string help = {}) {
        using T = detail::member_fn<G>;
        using R = std::remove_cvref_t<typename T::result>;
        DispatchEntry e;
        e.info.dispid = id;
        e.info.name = std::move(name);
        e.info.kind = MemberKind::property;
        e.info.result = VarTypeOf<R>::value;
        e.info.readable = true;
        e.info.writable = !std::is_null_pointer_v<S>;
        e.info.help = std::move(help);
        e.call = [get](COleControl& self, std::span<const Variant>) -> Variant {
            return detail::to_variant((static_cast<typename T::cls&>(self).*get)());
        };
        if constexpr (!std::is_null_pointer_v<S>) {
            e.put = [set](COleControl& self, const Variant& v) {
                (static_cast<typename T::cls&>(self).*set)(detail::from_variant<R>(v));
            };
        }
        return e;
    }

  private:
    std::vector<DispatchEntry> entries_;
};

// Build an event interface's members: event(1, "MotionStatusChange",
// {{"Status", VT_I4}}, "help").
TARN_PLATFORM_API MemberInfo event(DISPID id, std::string name, std::vector<ParamInfo> params = {},
                                   std::string help = {});

}  // namespace tarn::platform
