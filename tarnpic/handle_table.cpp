/*
 * Hands out one-based indexes into a mutex-guarded list, which leaves 0 free to mean failure.
 */
#include "tarnpic/handle_table.h"

#include <new>
#include <utility>

namespace tarnpic {

HandleTable& HandleTable::instance() {
    static HandleTable table;
    return table;
}

TarnpicHandle HandleTable::add(HandleState state) {
    std::lock_guard lock(mutex_);
    if (states_.size() >= kMaxHandles) {
        return 0;
    }
    try {
        states_.push_back(std::make_unique<HandleState>(std::move(state)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return static_cast<TarnpicHandle>(states_.size());
}

HandleState* HandleTable::find(TarnpicHandle handle) {
    std::lock_guard lock(mutex_);
    if (handle == 0 || handle > states_.size()) {
        return nullptr;
    }
    // Growth of the vector moves the unique_ptrs, not the states, so the returned pointer stays
    // valid after the lock is released.
    return states_[handle - 1].get();
}

}  // namespace tarnpic
