// Real time for the simulator.
#include "sim/wait_port.h"

#include <algorithm>
#include <thread>

namespace ferrowynd::sim {

namespace {

// A VXI-11 io_timeout may ask for 49 days; a wait this long is as good as for ever, and its end
// still fits the steady clock.
constexpr double kLongestWaitSeconds = 1e8;

}  // namespace

double RealWait::now() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

bool RealWait::waitFor(double seconds, visa::AbortSignal* abort) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::clamp(seconds, 0.0, kLongestWaitSeconds)));
    if (abort) return !abort->waitUntil(deadline);
    std::this_thread::sleep_until(deadline);
    return true;
}

}  // namespace ferrowynd::sim
