// The commands of ferrowynd-cli, runnable in-process with the console's environment given.
#pragma once

#include "core/ports.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::sim {
class WaitPort;
}  // namespace ferrowynd::sim

namespace ferrowynd::cli {

struct CliEnv {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool inTerminal = false;   // standard input is a terminal: questions are asked there
    bool errTerminal = false;  // standard error is a terminal: progress as a bar
    ui::ClockPort& clock;
    ui::EventPumpPort& pump;
    std::function<double()> steady;  // a rising clock in seconds
    // The simulated mainframe's clock and waits (--simulate): real time in the program, a fake that
    // never sleeps in tests.
    std::shared_ptr<sim::WaitPort> simulatorTime;
    std::string programDir;
    // The real program: Ctrl-C during a download is handled (tests running in-process leave it alone).
    bool handleInterrupts = false;
    // The audit log downloads are recorded in without --audit-log; empty: none.
    std::string auditLog;
};

// args: the arguments after the program name. Returns the exit status.
int runCli(const std::vector<std::string>& args, CliEnv& env);

// A module's reply on one line, as query prints it: the backslash and control bytes as escapes
// (\\, \n, \r, \t, \xNN), other bytes as they came.
std::string escapedReply(std::string_view reply);

}  // namespace ferrowynd::cli
