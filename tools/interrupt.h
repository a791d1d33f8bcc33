// Ctrl-C (SIGINT) and SIGTERM handling for long tasks: the first signal only
// raises a flag that the task's loop checks, so a recording ends with a valid
// file; a second signal ends the process at once.
#pragma once

namespace tarn::front {

class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// True once SIGINT or SIGTERM arrived while a guard was alive.
bool interrupted();
// Clears the flag (tests, and tasks that run several stages).
void clear_interrupt();

}  // namespace tarn::front
