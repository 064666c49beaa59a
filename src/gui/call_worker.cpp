// The worker thread of the VISA calls and the window thread's wait for each call.
#include "gui/call_worker.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>

namespace ferrowynd::gui {

// Neither side watches for the other: both sleep until woken. A long run of calls is handed over
// whole (EventPumpPort::runSteps), so a hand-over's wake-ups are paid per run, not per piece.
struct CallWorker::Job {
    const std::function<void()>* call = nullptr;
    QAbstractEventDispatcher* dispatcher = nullptr;  // of the waiting thread
    std::atomic<bool> done{false};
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

void CallWorker::run(const std::function<void()>& call, const std::function<void()>& meanwhile, int meanwhileMs) {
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
    }
    queued_.notify_one();

    QTimer ticks;
    if (meanwhile) {
        QObject::connect(&ticks, &QTimer::timeout, &ticks, [&meanwhile] { meanwhile(); });
        ticks.start(meanwhileMs);
    }
    // As the restart wait: a loop of this level, so that deletes left for an outer level stay queued
    // instead of waking this wait again and again. A wake-up that comes before the sleep is kept by the
    // dispatcher and ends the sleep at once.
    QEventLoop loop;
    while (!job.done.load(std::memory_order_acquire)) loop.processEvents(QEventLoop::WaitForMoreEvents);
    ticks.stop();
    // The worker may still be waking this thread: the job must outlive that.
    { std::lock_guard<std::mutex> lock(mutex_); }
    if (job.error) std::rethrow_exception(job.error);
}

void CallWorker::work() {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        try {
            (*job->call)();
        } catch (...) {
            job->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        job->done.store(true, std::memory_order_release);
        job->dispatcher->wakeUp();
    }
}

}  // namespace ferrowynd::gui
