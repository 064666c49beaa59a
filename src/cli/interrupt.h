// Ctrl-C in the console: at once while the module is untouched; once a download has changed the
// module's driver memory, a first Ctrl-C only warns and a second one stops.
#pragma once

#include <atomic>
#include <csignal>

namespace ferrowynd::cli {

class InterruptPolicy {
public:
    enum class Action { StopNow, WarnAndGoOn, WarnAndStop };
    Action onInterrupt(bool moduleChanged) noexcept {
        if (!moduleChanged) return Action::StopNow;
        const bool first = warned_ == 0;
        warned_ = 1;
        return first ? Action::WarnAndGoOn : Action::WarnAndStop;
    }

private:
    // Touched only inside the signal handler.
    volatile std::sig_atomic_t warned_ = 0;
};

// Standard error texts of the two warnings.
inline constexpr char kInterruptGoesOn[] =
    "ferrowynd-cli: stopping now leaves the module's drivers erased; the download goes on. "
    "Press Ctrl-C again to stop anyway.\n";
inline constexpr char kInterruptStops[] = "ferrowynd-cli: stopped; this leaves the module's drivers erased.\n";

// Handles SIGINT (Ctrl-C and Ctrl-Break on Windows) by the policy for its lifetime, reading
// moduleChanged; restores the handler before. A program started with SIGINT ignored keeps ignoring it.
// One watch at a time. The system's side is in interrupt_posix.cpp and interrupt_win32.cpp.
class InterruptWatch {
public:
    explicit InterruptWatch(const std::atomic<bool>& moduleChanged);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    bool installed_ = false;
};

}  // namespace ferrowynd::cli
