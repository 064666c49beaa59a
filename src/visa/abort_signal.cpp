// The abort flag and its wake-up.
#include "visa/abort_signal.h"

namespace ferrowynd::visa {

void AbortSignal::raise() {
    {
        // Storing under the mutex means a waiter has either not yet tested the flag, and will see
        // it, or is already asleep and gets the notify below.
        std::lock_guard lock(mutex_);
        raised_.store(true);
    }
    changed_.notify_all();
}

void AbortSignal::clear() { raised_.store(false); }

bool AbortSignal::raised() const { return raised_.load(); }

bool AbortSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate is tested again on every wake-up, so this returns false only when the deadline
    // passes with the flag still clear.
    return changed_.wait_until(lock, deadline, [this] { return raised_.load(); });
}

}  // namespace ferrowynd::visa
