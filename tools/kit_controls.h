// The front end's container for the kit's two controls: it creates a control
// by programmatic id as any application would, calls its automation members
// by name, receives its events and runs the window thread's event loop.
// Everything here runs on the calling thread, which becomes the controls'
// window thread.
#pragma once

#include "presenter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarn::front {

// An automation value as the controls take and give it.
using Value = std::variant<std::monostate, bool, std::int32_t, std::string>;

bool as_bool(const Value& v);
std::int32_t as_int(const Value& v);
std::string as_text(const Value& v);

inline constexpr const char* kVideoProgId = "VIDEO.VideoCtrl.1";
inline constexpr const char* kControlProgId = "CONTROL.ControlCtrl.1";

class ControlHandle {
  public:
    virtual ~ControlHandle() = default;
    // Invokes a method or reads a property by name. Throws std::runtime_error
    // when the control has no such member or raises an automation error.
    virtual Value call(const std::string& member, const std::vector<Value>& args = {}) = 0;
    // Events fired by the control, by name with their arguments.
    using EventSink = std::function<void(const std::string&, const std::vector<Value>&)>;
    virtual void on_event(EventSink sink) = 0;
    // The control's window surface (what it last painted).
    virtual SurfaceView surface() = 0;
    virtual void resize(int width, int height) = 0;
};

struct ContainerOptions {
    int width = 352;  // each control's window
    int height = 288;
    int depth = 32;  // the window surface's bits per pixel: 16, 24 or 32
};

class Container {
  public:
    virtual ~Container() = default;
    virtual std::unique_ptr<ControlHandle> create(const std::string& prog_id) = 0;
    // Runs the event loop (timers, socket notifications, paints) for a while.
    virtual void pump(std::chrono::milliseconds duration) = 0;
    // Runs it until done() holds or the time is up; returns done().
    virtual bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
};

// Throws std::runtime_error with the reason when this build or this machine
// cannot host the controls (modules missing).
std::unique_ptr<Container> make_container(const ContainerOptions& options = {});

}  // namespace tarn::front
