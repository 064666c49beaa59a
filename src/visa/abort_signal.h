// A flag another thread raises to end a call that waits on its device (VXI-11's device_abort).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ferrowynd::visa {

class AbortSignal {
public:
    // Ends the call that waits now, or the next wait of the call in progress.
    void raise();
    // A new call begins: an abort meant for an earlier one does not end it.
    void clear();
    bool raised() const;
    // Waits until deadline or until raised, whichever comes first; true when raised.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    // Every call clears and reads the flag; the lock is only for a wait, so that a raise cannot slip in
    // between its test and its sleep.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> raised_{false};
};

}  // namespace ferrowynd::visa
