// A wait port that parks each waiting call until the test lets it go (or, for a call that can be
// aborted, until the abort): the test sees a call inside its wait and acts then, and no time passes.
#pragma once

#include "sim/wait_port.h"
#include "visa/abort_signal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ferrowynd::test {

class ParkedWait final : public sim::WaitPort {
public:
    double now() override { return 0; }

    // A call that can be aborted stays until its abort; any other until release(). Either way a guard
    // ends the wait of a test that went wrong, as if the whole time had passed.
    bool waitFor(double seconds, visa::AbortSignal* abort) override {
        std::unique_lock lock(mutex_);
        waits_.push_back(seconds);
        ++parked_;
        changed_.notify_all();
        const auto guard = std::chrono::steady_clock::now() + kGuard;
        if (abort) {
            lock.unlock();
            const bool aborted = abort->waitUntil(guard);
            lock.lock();
            --parked_;
            return !aborted;
        }
        changed_.wait_until(lock, guard, [&] { return released_; });
        --parked_;
        return true;
    }

    // Waits (with the guard) until n calls are parked.
    bool waitUntilParked(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, std::chrono::steady_clock::now() + kGuard, [&] { return parked_ >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    static constexpr std::chrono::seconds kGuard{30};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<double> waits_;
    int parked_ = 0;
    bool released_ = false;
};

}  // namespace ferrowynd::test
