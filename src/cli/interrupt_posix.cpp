// The console's SIGINT handler on POSIX systems: only async-signal-safe calls.
#ifndef _WIN32

#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace ferrowynd::cli {

namespace {

// A signal handler reaches its data only through globals, set while a watch lives.
const std::atomic<bool>* gModuleChanged = nullptr;
InterruptPolicy gPolicy;
struct sigaction gPrevious {};

void say(const char* text, std::size_t size) {
    // Nothing to do about a failed write to standard error in a handler.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, size);
}

// Ends the program as an unhandled SIGINT would, so that a calling shell sees the interrupt (130).
[[noreturn]] void stopAsInterrupted() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::raise(SIGINT);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // The handler runs with SIGINT blocked: the raised one arrives here.
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(130);
}

void onInterrupt(int) {
    const bool changed = gModuleChanged != nullptr && gModuleChanged->load();
    switch (gPolicy.onInterrupt(changed)) {
        case InterruptPolicy::Action::StopNow: stopAsInterrupted();
        case InterruptPolicy::Action::WarnAndGoOn: say(kInterruptGoesOn, sizeof kInterruptGoesOn - 1); return;
        case InterruptPolicy::Action::WarnAndStop:
            say(kInterruptStops, sizeof kInterruptStops - 1);
            stopAsInterrupted();
    }
}

}  // namespace

InterruptWatch::InterruptWatch(const std::atomic<bool>& moduleChanged) {
    static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flag");
    if (::sigaction(SIGINT, nullptr, &gPrevious) != 0 || gPrevious.sa_handler == SIG_IGN) return;
    gModuleChanged = &moduleChanged;
    gPolicy = InterruptPolicy{};
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A warning must not break the download's reads and writes.
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, nullptr) == 0;
}

InterruptWatch::~InterruptWatch() {
    if (!installed_) return;
    ::sigaction(SIGINT, &gPrevious, nullptr);
    gModuleChanged = nullptr;
}

}  // namespace ferrowynd::cli

#endif
