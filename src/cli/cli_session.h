// What one console command works on: the program state, the window models and console ports, made the
// way the windows make them, and the VISA backend it was asked for.
#pragma once

#include "app/visa_setup.h"
#include "cli/cli_commands.h"
#include "cli/console_ports.h"
#include "core/context.h"
#include "core/program_state.h"
#include "fleet/recording_visa.h"

#include <memory>
#include <string>
#include <string_view>

namespace ferrowynd::cli {

struct Session {
    CliEnv& env;
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    ConsoleBox box;
    ConsoleBusy busy;
    NoFileDialog files;
    app::VisaSetup setup;
    std::unique_ptr<fleet::RecordingVisa> visa;
    std::unique_ptr<core::Context> ctx;

    Session(CliEnv& e, bool interactive, bool yes);
    // announce: say that the mainframe is simulated, when it is (the user asked for --simulate).
    bool open(const app::VisaOptions& options, bool announce = true);
    // The window's boxes speak of "the above address"; on the console the address has to be named,
    // with the VISA status of an I/O error.
    std::string failedAt(std::string_view title);
    // A simulated mainframe has no switch or power button the console's user can reach: where a box
    // asks for one, the console works the simulated front panel itself. Returns what it did, or "".
    std::string workSimulatedPanel(std::string_view title);
};

}  // namespace ferrowynd::cli
