// Waits that move a fake clock.
#include "support/fake_wait.h"

#include "visa/abort_signal.h"

namespace ferrowynd::test {

// The outer clock is read before the lock is taken. waited_ stays zero when advance_ is set,
// because that clock already moves.
double FakeWait::now() {
    const double base = clock_();
    std::lock_guard lock(mutex_);
    return base + waited_;
}

bool FakeWait::waitFor(double seconds, visa::AbortSignal* abort) {
    std::lock_guard lock(mutex_);
    waits_.push_back(seconds);
    // An aborted wait stays in waits_ but adds nothing to passed_ or to either clock.
    if (abort && abort->raised()) return false;
    passed_ += seconds;
    if (advance_)
        advance_(seconds);
    else
        waited_ += seconds;
    return true;
}

std::vector<double> FakeWait::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

double FakeWait::waited() const {
    std::lock_guard lock(mutex_);
    return passed_;
}

}  // namespace ferrowynd::test
