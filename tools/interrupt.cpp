#include "interrupt.h"

#include <csignal>

#include <atomic>

namespace tarn::front {
namespace {

std::atomic<int> g_signals{0};
struct sigaction g_old_int {};
struct sigaction g_old_term {};

extern "C" void on_stop_signal(int sig) {
    if (g_signals.fetch_add(1) >= 1) {
        // Second request: the user means it.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signals = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESTART;  // blocking socket calls elsewhere must not fail on it
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
}

bool interrupted() {
    return g_signals.load() > 0;
}
void clear_interrupt() {
    g_signals = 0;
}

}  // namespace tarn::front
