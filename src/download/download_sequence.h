// "Perform Download": the whole download as one operation.
#pragma once

#include "core/context.h"

#include <string>

namespace ferrowynd::download {

// How a download ended, as a value: what the console, the audit log and the tests go by.
struct DownloadOutcome {
    enum class Result {
        CompletedRam,    // the module restarted with its new RAM drivers ("Driver Download Complete")
        CompletedFlash,  // the drivers were installed; the switch and the power are left to the user
        Checked,         // a dry run: every check passed, nothing was changed
        Refused,         // a check refused the download before anything changed
        Failed,          // an exchange with the module, or a file being sent, failed
        Cancelled,       // the user cancelled a question, before anything changed
        Stopped,         // a stop was asked for (the window closed, Ctrl-C, a wait given up)
    };
    Result result = Result::Refused;
    // Where it ended: the check that refused it, the step that failed, the question cancelled.
    std::string at;
    // It got as far as its first change to the module's driver memory.
    bool changedModule = false;
};
// "completed-ram", "refused", ...
const char* downloadResultWord(DownloadOutcome::Result result);

// downloadDriver Click.
DownloadOutcome downloadDriverClick(core::Context& ctx);

}  // namespace ferrowynd::download
