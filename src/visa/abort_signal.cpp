// The abort flag and its wake-up.
#include "visa/abort_signal.h"

namespace ferrowynd::visa {

void AbortSignal::raise() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

void AbortSignal::clear() {
    std::lock_guard lock(mutex_);
    raised_ = false;
}

bool AbortSignal::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

bool AbortSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return raised_; });
}

}  // namespace ferrowynd::visa
