// ferrowynd-sim: the simulated mainframe's tools (driver files, scenario checks) and its network server.
#include "core/version.h"
#include "sim/make_driver_command.h"
#include "sim/scenario.h"
#include "sim/serve_command.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: ferrowynd-sim make-driver ...            write a driver file (make-driver --help)\n"
    "       ferrowynd-sim check-scenario FILE        read a scenario file and report what is wrong\n"
    "       ferrowynd-sim serve [--scenario FILE] [--transcript FILE] ...\n"
    "                                                serve the simulated mainframes over VXI-11\n"
    "       ferrowynd-sim --scenario FILE ...        the same as serve\n"
    "       ferrowynd-sim --version                  print the version\n";

constexpr const char* kCheckUsage =
    "usage: ferrowynd-sim check-scenario FILE\n"
    "Reads the scenario file FILE and reports what is wrong with it (exit status 1), or how many\n"
    "mainframes and other instruments it holds.\n";

// The arguments after "check-scenario". Exit status 0 for help or a scenario that loads, 2 for a
// wrong argument count, and 1 when loadScenarioFile throws a ScenarioError; any other exception is
// not caught here.
int checkScenario(const std::vector<std::string>& args) {
    // Help is recognised only as the sole argument, so "check-scenario --help" prints the usage
    // instead of trying to load a file named --help.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kCheckUsage;
        return 0;
    }
    if (args.size() != 1) {
        std::cerr << kCheckUsage;
        return 2;
    }
    try {
        ferrowynd::sim::Scenario s = ferrowynd::sim::loadScenarioFile(args[0]);
        std::cout << args[0] << ": " << s.mainframes.size() << " mainframe(s), " << s.instruments.size()
                  << " other instrument(s)\n";
        return 0;
    } catch (const ferrowynd::sim::ScenarioError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments the command is empty, matches nothing below, and ends in the "a subcommand
    // is needed" error.
    std::string command = argc > 1 ? argv[1] : "";
    // Skips the program name and the subcommand; when argc is 1 both ends are argv + 1, giving an
    // empty list.
    std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (command == "make-driver") return ferrowynd::sim::runMakeDriver(rest, std::cout, std::cerr);
    if (command == "check-scenario") return checkScenario(rest);
    // argv is shifted by one so that runServe sees "serve" as its argv[0], as its header requires.
    if (command == "serve") return ferrowynd::sim::runServe(argc - 1, argv + 1);
    if (command == "--version") {
        std::cout << "ferrowynd-sim " << ferrowynd::core::kVersion << "\n";
        return 0;
    }
    // This must follow the --version test, which would otherwise be taken as a serve option; "-h"
    // does not start with "--" and reaches the help test below.
    if (command.rfind("--", 0) == 0 && command != "--help") {
        // Options alone mean serve; the server sees them as "serve" would give them.
        std::vector<std::string> args{"serve"};
        args.insert(args.end(), argv + 1, argv + argc);
        std::vector<char*> ptrs;
        // The pointers aim into the strings of args, which stay alive until runServe returns; the
        // nullptr ends the array as in a real argv, and the count passed leaves it out.
        for (auto& a : args) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        return ferrowynd::sim::runServe(static_cast<int>(args.size()), ptrs.data());
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // An empty or unknown subcommand prints the error and the usage to stderr and exits with
    // status 2.
    std::cerr << (command.empty() ? std::string("ferrowynd-sim: a subcommand is needed\n")
                                  : "ferrowynd-sim: unknown subcommand '" + command + "'\n")
              << kUsage;
    return 2;
}
