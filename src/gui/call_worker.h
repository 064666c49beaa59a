// A thread for the calls that may block on the module, so that the window thread waits for them in
// its event loop instead of inside them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ferrowynd::gui {

class CallWorker {
public:
    CallWorker();
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Runs call on the worker and returns once it has returned (rethrowing what it threw). Meanwhile
    // the calling thread's events run as they come. Calls run one at a time in the order given, also
    // when one is given from an event that runs while another waits.
    void run(const std::function<void()>& call);

private:
    struct Job;
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Job*> queue_;
    bool stop_ = false;
    std::atomic<std::size_t> waiting_{0};  // jobs in queue_, for watching without the lock
    std::thread thread_;
};

}  // namespace ferrowynd::gui
