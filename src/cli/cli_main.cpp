// ferrowynd-cli: the survey, the cross-reference, the search and the download without a window.
#include "app/audit_log.h"
#include "cli/cli_commands.h"
#include "cli/console_ports.h"
#include "core/os.h"
#include "sim/wait_port.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace ferrowynd;
    // Binary mode is switched on before anything is written, so that bytes reach standard output
    // unchanged.
    os::useBinaryOutput();
    const std::string folder = os::programFolder();
    cli::ConsoleClock clock;
    cli::ConsolePump pump;
    // The fields follow CliEnv's order. An empty program folder falls back to ".", interrupts are
    // handled because this is the real program, and downloads go to the default audit log.
    cli::CliEnv env{std::cout,
                    std::cerr,
                    std::cin,
                    os::isTerminal(os::Stream::Input),
                    os::isTerminal(os::Stream::Error),
                    clock,
                    pump,
                    cli::steadySeconds,
                    std::make_shared<sim::RealWait>(),
                    folder.empty() ? std::string(".") : folder,
                    true,
                    app::defaultAuditLogPath()};
    // argv[0], the program name, is left out.
    return cli::runCli(std::vector<std::string>(argv + 1, argv + argc), env);
}
