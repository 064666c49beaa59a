// The simulator's time in tests: a wait never sleeps, it moves the simulator's clock on at once.
#pragma once

#include "sim/wait_port.h"

#include <functional>
#include <mutex>
#include <vector>

namespace ferrowynd::test {

class FakeWait final : public sim::WaitPort {
public:
    // The simulator's clock is clock() (the test's fake clock) plus every wait made so far. Safe from
    // several threads when clock() is.
    explicit FakeWait(std::function<double()> clock) : clock_(std::move(clock)) {}
    // The simulator's clock is the test's own, and each wait calls advance(seconds) on it: for tests
    // on one thread that watch their clock move.
    FakeWait(std::function<double()> clock, std::function<void(double)> advance)
        : clock_(std::move(clock)), advance_(std::move(advance)) {}

    double now() override;
    // Passes at once; an abort raised before it ends it without moving the clock.
    bool waitFor(double seconds, visa::AbortSignal* abort) override;

    // The seconds of every wait, in order (aborted ones too).
    std::vector<double> waits() const;
    // The seconds of the waits that passed.
    double waited() const;

private:
    std::function<double()> clock_;
    std::function<void(double)> advance_;
    mutable std::mutex mutex_;
    std::vector<double> waits_;
    double waited_ = 0;  // what now() adds to clock() when there is no advance
    double passed_ = 0;
};

}  // namespace ferrowynd::test
