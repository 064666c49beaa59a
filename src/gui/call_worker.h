// A thread for the calls that may block on the module, so that the window thread waits for them in
// its event loop instead of inside them.
#pragma once

#include <condition_variable>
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
    // the calling thread's events run as they come, and meanwhile (when given) every meanwhileMs.
    // Calls run one at a time in the order given, also when one is given from an event that runs
    // while another waits.
    void run(const std::function<void()>& call, const std::function<void()>& meanwhile = {}, int meanwhileMs = 0);

private:
    struct Job;
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Job*> queue_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ferrowynd::gui
