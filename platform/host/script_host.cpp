/*
 * Turns script lines into calls on live controls and prints what comes back. run feeds each line
 * to run_line, which parses it, hands the Statement to Impl::execute and prints either the
 * returned text or one error line made from what was parsed or thrown. Impl keeps the controls by
 * name, each wrapped in a Hosted. That wrapper is also the site the control reports to, so event
 * and dialog lines go to the same stream as results.
 */
#include "host/script_host.h"

#include <platform/platform.h>

#include <map>

#include "host/statement.h"

namespace tarn::host {
namespace {

namespace pf = tarn::platform;

// Text is quoted so that a value with spaces or line breaks stays one token on one line. A type
// without a case here, such as the empty result of a method that returns nothing, prints as ok.
std::string format_value(const pf::Variant& v) {
    switch (v.type()) {
        case pf::VT_BOOL:
            return v.as_bool() ? "true" : "false";
        case pf::VT_I2:
            return std::to_string(v.as_i2());
        case pf::VT_I4:
            return std::to_string(v.as_i4());
        case pf::VT_BSTR:
            return quote(v.as_text());
        default:
            return "ok";
    }
}

std::string signature(const pf::MemberInfo& m) {
    std::string s = m.name + "(";
    for (std::size_t i = 0; i < m.params.size(); ++i) {
        if (i)
            s += ", ";
        s += m.params[i].name + " " + pf::vartype_name(m.params[i].type);
    }
    return s + ")";
}

// One hosted control: its site prints its events and dialogs.
class Hosted : public pf::ControlSite {
  public:
    // The control keeps reporting to this address, so a Hosted must not move. Impl holds it
    // through a unique_ptr, which lets the list grow without moving the object itself.
    Hosted(std::string name, std::unique_ptr<pf::ControlInstance> inst, std::ostream& out)
        : name_(std::move(name)), inst_(std::move(inst)), out_(out) {
        inst_->control().SetSite(this);
    }
    // Detaches the site first: inst_ is destroyed only after this body, and a control going down
    // must not call into a half-destroyed Hosted.
    ~Hosted() override {
        if (inst_)
            inst_->control().SetSite(nullptr);
    }
    pf::COleControl& control() { return inst_->control(); }
    pf::ControlInstance& instance() { return *inst_; }

    void OnEvent(pf::COleControl&, const pf::MemberInfo& ev,
                 std::span<const pf::Variant> args) override {
        out_ << "event " << name_ << '.' << ev.name;
        for (auto& a : args)
            out_ << ' ' << format_value(a);
        out_ << '\n' << std::flush;
    }
    int ShowDialog(pf::COleControl&, const pf::DialogInfo& d) override {
        out_ << "dialog " << name_ << ' ' << quote(d.title);
        for (auto& l : d.lines)
            out_ << ' ' << quote(l);
        out_ << '\n' << std::flush;
        // Answers at once without waiting for input, so a dialog does not hold up the script.
        return pf::IDOK;
    }
    void ShowPropertyPages(pf::COleControl&,
                           const std::vector<pf::PropertyPageInfo>& pages) override {
        for (auto& p : pages) {
            out_ << "propertypage " << name_ << ' ' << quote(p.caption);
            for (auto& l : p.dialog.lines)
                out_ << ' ' << quote(l);
            out_ << '\n' << std::flush;
        }
    }

  private:
    std::string name_;
    std::unique_ptr<pf::ControlInstance> inst_;
    // Borrowed from the creator of the ScriptHost; the stream must outlive the host, since
    // controls may print through it until they are released.
    std::ostream& out_;
};

// Carries errors the host finds itself. It does not derive from std::exception, so run_line needs
// a handler of its own for it.
struct Failure {
    std::string reason;
};

}  // namespace

struct ScriptHost::Impl {
    std::ostream& out;
    HostOptions options;
    // Names are unique because create refuses one that is taken, so a lookup can stop at its first
    // match.
    std::vector<std::pair<std::string, std::unique_ptr<Hosted>>> controls;  // creation order

    Hosted& find(const std::string& name) {
        for (auto& [n, h] : controls) {
            if (n == name)
                return *h;
        }
        throw Failure{"no control named " + name};
    }

    // The quoted flag is not used here: 5 and "5" both reach the control as the text 5.
    pf::Variant invoke(Hosted& h, pf::DISPID id, pf::COleControl::InvokeKind kind,
                       const std::vector<Argument>& args) {
        std::vector<pf::Variant> values;
        for (auto& a : args)
            values.push_back(pf::Variant::Text(a.text));
        // Text arguments are converted by the member's declared parameter types.
        return h.control().Invoke(id, kind, values);
    }

    // Writes straight to out, which is why execute returns an empty string for help.
    void print_help(Hosted& h) {
        const pf::COleObjectFactory& f = h.instance().factory();
        out << "class " << quote(f.registration().type_name) << ' ' << f.registration().progid
            << ' ' << f.registration().clsid.to_string() << '\n';
        for (const pf::MemberInfo& m : h.control().GetMembers()) {
            if (m.kind == pf::MemberKind::property) {
                out << "property " << m.dispid << ' ' << m.name << ' ' << pf::vartype_name(m.result)
                    << ' ' << (m.writable ? "read-write" : "read-only");
            } else {
                out << "method " << m.dispid << ' ' << signature(m) << ' '
                    << (m.result == pf::VT_EMPTY ? "none" : pf::vartype_name(m.result));
            }
            if (!m.help.empty())
                out << ' ' << quote(m.help);
            out << '\n';
        }
        for (const pf::MemberInfo& e : h.control().GetEventInfo()) {
            out << "event " << e.dispid << ' ' << signature(e);
            if (!e.help.empty())
                out << ' ' << quote(e.help);
            out << '\n';
        }
    }

    // Runs a parsed statement; returns the line to print (empty: printed already).
    std::string execute(const Statement& st) {
        using K = Statement::Kind;
        auto& loop = pf::EventLoop::current();
        switch (st.kind) {
            case K::empty:
                return {};
            case K::create: {
                // The name is checked before the control is made, so a refused create leaves
                // nothing to undo.
                for (auto& [n, h] : controls) {
                    if (n == st.name)
                        throw Failure{"a control named " + st.name + " exists already"};
                }
                std::string error;
                auto inst = pf::CreateControl(st.target, &error, options.fallback_dirs);
                if (!inst)
                    throw Failure{error};
                auto hosted = std::make_unique<Hosted>(st.name, std::move(inst), out);
                // Sized before it joins the list: if this throws, the control is destroyed and its
                // name stays free.
                hosted->control().MoveWindow(options.width, options.height);
                controls.emplace_back(st.name, std::move(hosted));
                return "ok";
            }
            case K::call: {
                Hosted& h = find(st.name);
                auto id = h.control().GetIDOfName(st.member);
                if (!id)
                    throw Failure{st.name + " has no member named " + st.member};
                // The parser cannot tell a property read from a method call, so both go in as
                // method and Invoke sorts them out by the id.
                return format_value(invoke(h, *id, pf::COleControl::InvokeKind::method, st.args));
            }
            case K::assign: {
                Hosted& h = find(st.name);
                auto id = h.control().GetIDOfName(st.member);
                if (!id)
                    throw Failure{st.name + " has no member named " + st.member};
                // The value returned by a write is dropped, so ok means only that nothing was
                // thrown.
                invoke(h, *id, pf::COleControl::InvokeKind::property_put, st.args);
                return "ok";
            }
            case K::invoke: {
                Hosted& h = find(st.name);
                const auto kind = st.put ? pf::COleControl::InvokeKind::property_put
                                         : pf::COleControl::InvokeKind::method;
                // Unlike the named forms, the id is not looked up first; an unknown one is left to
                // Invoke. The parser has already held the number to the 32-bit range.
                pf::Variant result = invoke(h, static_cast<pf::DISPID>(st.number), kind, st.args);
                return st.put ? "ok" : format_value(result);
            }
            case K::pump:
                loop.run_for(std::chrono::milliseconds(st.number));
                return "ok";
            case K::resize:
                find(st.name).control().MoveWindow(st.width, st.height);
                return "ok";
            case K::depth:
                // The parser lets only 16, 24 and 32 through, so a failure here means that the
                // screen itself refused the depth.
                if (!pf::Screen::set_depth(static_cast<int>(st.number)))
                    throw Failure{"depth must be 16, 24 or 32"};
                return "ok";
            case K::screenshot: {
                Hosted& h = find(st.name);
                loop.process_pending();  // let a pending paint land first
                if (!pf::write_image(h.control().GetSurface(), st.target))
                    throw Failure{"cannot write " + st.target +
                                  " (a .bmp or .png in an existing folder)"};
                return "ok";
            }
            case K::release: {
                for (auto it = controls.begin(); it != controls.end(); ++it) {
                    if (it->first == st.name) {
                        // Erasing the entry destroys the Hosted, which detaches the site and then
                        // lets the control go.
                        controls.erase(it);
                        return "ok";
                    }
                }
                throw Failure{"no control named " + st.name};
            }
            case K::help:
                print_help(find(st.name));
                return {};
        }
        // Each case above returns or throws, so this is reached only by a kind outside the enum.
        return {};
    }
};

ScriptHost::ScriptHost(std::ostream& out, HostOptions options)
    : impl_(std::make_unique<Impl>(Impl{out, std::move(options), {}})) {
    // Reads the depth from impl_ because the options parameter has been moved from by now.
    pf::Screen::set_depth(impl_->options.depth);
}

ScriptHost::~ScriptHost() {
    // Popping from the back gives the newest-first order; leaving it to the vector's own
    // destructor would not promise one.
    while (!impl_->controls.empty())
        impl_->controls.pop_back();
}

bool ScriptHost::run_line(std::string_view line) {
    auto parsed = parse_statement(line);
    std::string reason;
    if (auto* err = std::get_if<ParseError>(&parsed)) {
        reason = err->message;
    } else {
        try {
            std::string result = impl_->execute(std::get<Statement>(parsed));
            // An empty result prints nothing, so blank and comment lines stay silent and help gets
            // no extra line.
            if (!result.empty())
                impl_->out << result << '\n';
            impl_->out << std::flush;
            return true;
        } catch (const Failure& f) {
            reason = f.reason;
        } catch (const pf::AutomationError& e) {
            reason = e.what();
        } catch (const pf::CFileException& e) {
            reason = e.what();
        } catch (const std::exception& e) {
            // Takes other standard exceptions, such as std::bad_alloc, so that one bad line gives
            // an error line and the script can go on.
            reason = e.what();
        }
    }
    impl_->out << "error: " << reason << '\n' << std::flush;
    return false;
}

int ScriptHost::run(std::istream& in) {
    bool failed = false;
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the newline, so a line from a script with CRLF endings still
        // carries its carriage return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A failed line does not stop the script: the rest still runs, and the failure shows in
        // the exit status.
        if (!run_line(line))
            failed = true;
    }
    return failed ? 1 : 0;
}

}  // namespace tarn::host
