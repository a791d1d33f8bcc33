/*
 * Models a window as a client rectangle over an in-memory surface, with timers and repaints run by
 * the event loop that was current at construction. Drawing goes through device contexts from
 * GetDC, and releasing one passes the surface to the present callback.
 */
#include "platform/window.h"

#include <algorithm>

namespace tarn::platform {

CWnd::CWnd() : loop_(&EventLoop::current()) {}

CWnd::~CWnd() {
    // The loop holds callbacks that capture this object, so they are withdrawn first; the loop
    // must outlive the window.
    loop_->kill_timers(this);
    loop_->cancel_paint(this);
}

void CWnd::MoveWindow(int width, int height) {
    width = std::clamp(width, 0, 16384);
    height = std::clamp(height, 0, 16384);
    client_ = CRect{0, 0, width, height};
    sync_surface();
    Invalidate();
}

void CWnd::GetClientRect(CRect* rect) const {
    if (rect)
        *rect = client_;
}

std::uintptr_t CWnd::SetTimer(std::uintptr_t id, unsigned milliseconds) {
    loop_->set_timer(this, id, std::chrono::milliseconds(milliseconds),
                     [this, id] { OnTimer(id); });
    return id;
}

bool CWnd::KillTimer(std::uintptr_t id) {
    return loop_->kill_timer(this, id);
}

void CWnd::OnTimer(std::uintptr_t) {}

void CWnd::Invalidate() {
    loop_->request_paint(this, [this] { OnPaint(); });
}

void CWnd::UpdateWindow() {
    // Withdraws the queued paint, which the direct call below replaces.
    loop_->cancel_paint(this);
    OnPaint();
}

void CWnd::OnPaint() {
    present();
}

CDC* CWnd::GetDC() {
    sync_surface();
    // The window owns the context; the returned pointer is valid until ReleaseDC.
    dcs_.push_back(std::make_unique<CDC>(&surface_, client_));
    return dcs_.back().get();
}

int CWnd::ReleaseDC(CDC* dc) {
    auto it = std::find_if(dcs_.begin(), dcs_.end(), [dc](const auto& p) { return p.get() == dc; });
    if (it == dcs_.end())
        return 0;
    dcs_.erase(it);
    present();
    return 1;
}

const Surface& CWnd::GetSurface() {
    sync_surface();
    return surface_;
}

void CWnd::SetPresentCallback(std::function<void(const Surface&)> present) {
    present_ = std::move(present);
}

void CWnd::present() {
    if (present_)
        present_(surface_);
}

void CWnd::sync_surface() {
    // A change of size or depth replaces the surface and loses its picture; otherwise the pixels
    // are kept.
    if (surface_.width() != client_.Width() || surface_.height() != client_.Height() ||
        surface_.bits_per_pixel() != Screen::depth()) {
        surface_ = Surface(client_.Width(), client_.Height(), Screen::depth());
    }
}

}  // namespace tarn::platform
