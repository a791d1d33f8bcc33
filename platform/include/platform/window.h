// A window: a client rectangle, a surface in the screen's depth, timers by
// identifier and paint requests, all on the thread whose loop created it.
//
// Windows here are not on a display: the surface is the window's pixels. A
// container shows it (the viewer copies it to a real window through the
// present callback) or writes it to a file (image_file.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "platform/event_loop.h"
#include "platform/gdi.h"
#include "platform/surface.h"

namespace tarn::platform {

class TARN_PLATFORM_API CWnd {
  public:
    CWnd();
    virtual ~CWnd();  // kills its timers and pending paint
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Container: size the client area (the surface follows, cleared) and ask
    // for a paint. Sizes are clamped to 0..16384.
    void MoveWindow(int width, int height);
    void GetClientRect(CRect* rect) const;
    bool HasWindow() const { return true; }

    // Start or replace the timer `id`; OnTimer(id) runs from the loop every
    // `milliseconds`. Returns id.
    std::uintptr_t SetTimer(std::uintptr_t id, unsigned milliseconds);
    bool KillTimer(std::uintptr_t id);
    virtual void OnTimer(std::uintptr_t id);

    // Ask for OnPaint at the loop's next turn (coalesced).
    void Invalidate();
    // Paint now (the container's "update window").
    void UpdateWindow();
    // Default: presents the surface as it is. COleControl overrides it to
    // call OnDraw with a device context over the whole client area.
    virtual void OnPaint();

    // A device context over the window's surface, clipped to the client
    // area. Release it with ReleaseDC; every DC still held is released when
    // the window goes. Releasing presents the surface.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);

    // The window's pixels (in the screen's depth, reallocated when the
    // depth or size changed).
    const Surface& GetSurface();
    // Called with the surface after each paint and each ReleaseDC.
    void SetPresentCallback(std::function<void(const Surface&)> present);

    EventLoop& loop() const { return *loop_; }

  protected:
    void present();

  private:
    EventLoop* loop_;
    CRect client_{};
    Surface surface_;
    std::list<std::unique_ptr<CDC>> dcs_;
    std::function<void(const Surface&)> present_;
    void sync_surface();
};

}  // namespace tarn::platform
