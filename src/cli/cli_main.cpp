// ferrowynd-cli: the survey, the cross-reference, the search and the download without a window.
#include "cli/cli_commands.h"
#include "cli/console_ports.h"

#include <unistd.h>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    using namespace ferrowynd;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    cli::ConsoleClock clock;
    cli::ConsolePump pump;
    cli::CliEnv env{std::cout,
                    std::cerr,
                    std::cin,
                    isatty(STDIN_FILENO) != 0,
                    isatty(STDERR_FILENO) != 0,
                    clock,
                    pump,
                    cli::steadySeconds,
                    ec ? std::string(".") : exe.parent_path().string(),
                    true};
    return cli::runCli(std::vector<std::string>(argv + 1, argv + argc), env);
}
