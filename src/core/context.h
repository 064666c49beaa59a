// What every operation works on: the program state, the VISA layer, the ports and the window models.
#pragma once

#include "core/models.h"
#include "core/ports.h"
#include "core/program_state.h"
#include "core/visa_api.h"

#include <string>

namespace ferrowynd::core {

struct Context {
    ProgramState& state;
    visa::VisaApi& visa;
    ui::Ports ports;
    ui::MainModel& main;
    ui::ProgressModel& progress;
    std::string programDir;                  // the folder of the executable; dnames.txt is looked up there
    ui::DownloadAuditPort* audit = nullptr;  // where downloads are recorded; none when null
    ui::DownloadDryRun* dryRun = nullptr;    // set: a download runs its checks only
};

// The same context with another box port (to watch the boxes an operation shows).
inline Context withBox(const Context& ctx, ui::MessageBoxPort& box) {
    return Context{
        ctx.state, ctx.visa,     ui::Ports{box, ctx.ports.busy, ctx.ports.pump, ctx.ports.clock, ctx.ports.files},
        ctx.main,  ctx.progress, ctx.programDir,
        ctx.audit, ctx.dryRun};
}

}  // namespace ferrowynd::core
