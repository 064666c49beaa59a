// The worker thread of the VISA calls and the window thread's wait for each call.
#include "gui/call_worker.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <exception>
#include <thread>

namespace ferrowynd::gui {

namespace {

// Most calls are over within microseconds (an attribute, a write into a simulated module, a write
// over a local network); for those a turn of the event loop and a wake-up of a sleeping thread cost
// more than the call. Both sides therefore watch for a short while before they sleep; a wait this
// short is never seen in the windows.
constexpr auto kWatch = std::chrono::microseconds(200);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches until ready() holds or the watch is over; true when it holds. After the first few turns
// it gives the processor away between looks: on a busy machine the other side may be waiting for one.
template <class Ready>
bool watch(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int turn = 0;; ++turn) {
        if (ready()) return true;
        if (turn < 256) {
            relax();
            continue;
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::yield();
    }
}

}  // namespace

struct CallWorker::Job {
    const std::function<void()>* call = nullptr;
    QAbstractEventDispatcher* dispatcher = nullptr;  // of the waiting thread
    std::atomic<bool> done{false};
    bool inEventLoop = false;  // under mutex_: the waiter sleeps in its event loop and must be woken
    std::exception_ptr error;
};

CallWorker::CallWorker() : thread_([this] { work(); }) {}

CallWorker::~CallWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

void CallWorker::run(const std::function<void()>& call) {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher) {
        // No event loop on this thread: nothing would run meanwhile anyway.
        call();
        return;
    }
    Job job;
    job.call = &call;
    job.dispatcher = dispatcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&job);
        waiting_.fetch_add(1, std::memory_order_release);
    }
    queued_.notify_one();

    if (!watch([&] { return job.done.load(std::memory_order_acquire); })) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job.inEventLoop = true;
        }
        // As the restart wait: a loop of this level, so that deletes left for an outer level stay
        // queued instead of waking this wait again and again.
        QEventLoop loop;
        while (!job.done.load(std::memory_order_acquire)) loop.processEvents(QEventLoop::WaitForMoreEvents);
        // The worker may still be waking this thread: the job must outlive that.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    if (job.error) std::rethrow_exception(job.error);
}

void CallWorker::work() {
    for (;;) {
        // During a transfer the next call follows at once: watch for it before sleeping.
        watch([this] { return waiting_.load(std::memory_order_acquire) != 0; });
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        try {
            (*job->call)();
        } catch (...) {
            job->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        job->done.store(true, std::memory_order_release);
        if (job->inEventLoop) job->dispatcher->wakeUp();
    }
}

}  // namespace ferrowynd::gui
