// Command-line options shared by the window program and the console, and the VISA layer they choose.
#pragma once

#include "core/visa_api.h"
#include "sim/simulator.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::app {

struct VisaOptions {
    bool simulate = false;
    std::string scenarioPath;    // empty: the built-in scenario
    std::string visaLibrary;     // empty: an installed library if found, else built-in; "builtin"; a path
    std::string transcriptPath;  // with --simulate: the transcript file
};

struct VisaSetup {
    std::unique_ptr<visa::VisaApi> visa;        // null when setup failed
    std::shared_ptr<sim::Simulator> simulator;  // with --simulate
    std::string note;                           // e.g. "simulated mainframe", for the title bar
    std::string warning;                        // e.g. a library that could not be loaded; shown once at start
    std::string error;                          // setup failed (bad scenario, unloadable library asked for)
    // With the built-in VISA: why a search of the buses could not look everywhere (no GPIB library).
    std::function<std::vector<std::string>()> searchProblems;
};

// simulatorTime: the simulator's clock and waits with --simulate (the programs pass a sim::RealWait).
VisaSetup makeVisa(const VisaOptions& options, std::shared_ptr<sim::WaitPort> simulatorTime);

// Parses --simulate [SCENARIO] (SCENARIO only when it names an existing file), --simulate=FILE,
// --scenario FILE (which implies --simulate), --visa-library PATH|builtin, --transcript FILE from args
// (the program name excluded). "--" ends the options: it and everything after it go to rest. Missing
// values give an error text.
struct ParsedOptions {
    VisaOptions visa;
    std::vector<std::string> rest;  // arguments not recognised here, in order
    std::string error;
    std::string notAScenario;  // the argument after --simulate that names no file, left in rest
};
ParsedOptions parseVisaOptions(const std::vector<std::string>& args);
// "unexpected argument X", with a hint when X followed --simulate but names no scenario file.
std::string unexpectedArgument(const ParsedOptions& parsed, const std::string& argument);

}  // namespace ferrowynd::app
