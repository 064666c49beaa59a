// The simulator's time: the clock its deaf periods and restarts are measured by, and the waits it
// makes (a caller's time-out, a reply delay). The programs wait in real time; tests inject a fake
// that moves its clock on instead of sleeping.
#pragma once

#include "visa/abort_signal.h"

#include <chrono>

namespace ferrowynd::sim {

// Called from every thread that talks to a simulated device, at once.
class WaitPort {
public:
    virtual ~WaitPort() = default;
    // Seconds, rising.
    virtual double now() = 0;
    // Waits seconds, or less when abort (may be null) is raised first. False when it was aborted.
    virtual bool waitFor(double seconds, visa::AbortSignal* abort) = 0;
};

// Real time: a steady clock counted from the port's making, and waits that really pass (on the abort
// signal when the call can be aborted).
class RealWait final : public WaitPort {
public:
    double now() override;
    bool waitFor(double seconds, visa::AbortSignal* abort) override;

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace ferrowynd::sim
