// The console's Ctrl-C handler on Windows, which the system runs on a thread of its own.
#ifdef _WIN32

#include "cli/interrupt.h"

#include <windows.h>

namespace ferrowynd::cli {

namespace {

const std::atomic<bool>* gModuleChanged = nullptr;
InterruptPolicy gPolicy;

void say(const char* text, std::size_t size) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

// FALSE hands the event on to the system's own handler, which ends the program as Ctrl-C does.
BOOL WINAPI onInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    const bool changed = gModuleChanged != nullptr && gModuleChanged->load();
    switch (gPolicy.onInterrupt(changed)) {
        case InterruptPolicy::Action::StopNow: return FALSE;
        case InterruptPolicy::Action::WarnAndGoOn: say(kInterruptGoesOn, sizeof kInterruptGoesOn - 1); return TRUE;
        case InterruptPolicy::Action::WarnAndStop: say(kInterruptStops, sizeof kInterruptStops - 1); return FALSE;
    }
    return FALSE;
}

}  // namespace

InterruptWatch::InterruptWatch(const std::atomic<bool>& moduleChanged) {
    gModuleChanged = &moduleChanged;
    gPolicy = InterruptPolicy{};
    installed_ = ::SetConsoleCtrlHandler(onInterrupt, TRUE) != 0;
}

InterruptWatch::~InterruptWatch() {
    if (!installed_) return;
    ::SetConsoleCtrlHandler(onInterrupt, FALSE);
    gModuleChanged = nullptr;
}

}  // namespace ferrowynd::cli

#endif
