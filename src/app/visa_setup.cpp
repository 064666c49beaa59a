// Choosing the VISA implementation from the command line: simulated, installed library, or built-in.
#include "app/visa_setup.h"

#include "app/call_transcript.h"

#include "visa/builtin_transports.h"
#include "visa/builtin_visa.h"
#include "visa/dynamic_visa.h"

#include <filesystem>

namespace ferrowynd::app {

namespace {

void useBuiltinVisa(VisaSetup& setup) {
    std::unique_ptr<visa::BuiltinVisa> builtin = visa::makeBuiltinVisa();
    // The setup owns the VISA layer the function asks: they go together.
    const visa::BuiltinVisa* asked = builtin.get();
    setup.searchProblems = [asked] { return asked->searchProblems(); };
    setup.visa = std::move(builtin);
    setup.note = "built-in VISA";
}

std::string joinTried(const std::vector<std::string>& tried) {
    std::string s;
    for (const auto& t : tried) s += "\n  " + t;
    return s;
}

// The VISA layer the options ask for.
VisaSetup chooseVisa(const VisaOptions& options, std::shared_ptr<sim::WaitPort> simulatorTime) {
    VisaSetup setup;
    if (options.simulate) {
        sim::Scenario scenario;
        try {
            scenario =
                options.scenarioPath.empty() ? sim::defaultScenario() : sim::loadScenarioFile(options.scenarioPath);
        } catch (const std::exception& e) {
            setup.error = e.what();
            return setup;
        }
        auto simulated = sim::makeSimulatedBus(std::move(scenario), std::move(simulatorTime));
        // Nothing in the programs reads the transcript back: only its file, when asked for, keeps it.
        simulated.simulator->transcript().keepEntries(false);
        if (!options.transcriptPath.empty()) {
            try {
                simulated.simulator->transcript().openFile(options.transcriptPath);
            } catch (const std::exception& e) {
                setup.error = e.what();
                return setup;
            }
        }
        auto v = std::make_unique<visa::BuiltinVisa>();
        v->addTransport(simulated.bus);
        setup.visa = std::move(v);
        setup.simulator = simulated.simulator;
        setup.note = "simulated mainframe";
        return setup;
    }
    if (options.visaLibrary == "builtin") {
        useBuiltinVisa(setup);
        return setup;
    }
    visa::DynamicVisaLoad load = visa::loadVisaLibrary(options.visaLibrary);
    if (load.visa) {
        setup.visa = std::move(load.visa);
        return setup;
    }
    if (!options.visaLibrary.empty()) {
        setup.error = "The VISA library " + options.visaLibrary + " could not be loaded:" + joinTried(load.tried) +
                      "\nUse --visa-library builtin for the built-in VISA, or --simulate for the simulated mainframe.";
        return setup;
    }
    // No installed library: the built-in one serves, and says so once.
    useBuiltinVisa(setup);
    return setup;
}

}  // namespace

VisaSetup makeVisa(const VisaOptions& options, std::shared_ptr<sim::WaitPort> simulatorTime) {
    VisaSetup setup = chooseVisa(options, std::move(simulatorTime));
    // The simulator keeps its own transcript, from the module's side; with any other VISA layer the
    // program traces its own calls.
    if (setup.visa && !setup.simulator && !options.transcriptPath.empty()) {
        try {
            setup.visa = std::make_unique<CallTranscript>(std::move(setup.visa), options.transcriptPath);
        } catch (const std::exception& e) {
            setup.visa.reset();
            setup.error = e.what();
        }
    }
    return setup;
}

ParsedOptions parseVisaOptions(const std::vector<std::string>& args) {
    ParsedOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* option) -> const std::string* {
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                out.error = std::string(option) + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--") {
            // Everything after it is an argument of the command, whatever it looks like.
            out.rest.insert(out.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (a == "--simulate") {
            out.visa.simulate = true;
            // The scenario file is optional: the next argument is one only when it names an existing
            // file, so that `find --simulate '?*'` keeps its expression.
            if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) {
                std::error_code ec;
                if (std::filesystem::is_regular_file(args[i + 1], ec))
                    out.visa.scenarioPath = args[++i];
                else
                    out.notAScenario = args[i + 1];
            }
        } else if (a.rfind("--simulate=", 0) == 0) {
            out.visa.simulate = true;
            out.visa.scenarioPath = a.substr(11);
        } else if (a == "--scenario") {
            out.visa.simulate = true;
            if (auto v = value("--scenario")) out.visa.scenarioPath = *v;
        } else if (a.rfind("--scenario=", 0) == 0) {
            out.visa.simulate = true;
            out.visa.scenarioPath = a.substr(11);
        } else if (a == "--visa-library") {
            if (auto v = value("--visa-library")) out.visa.visaLibrary = *v;
        } else if (a.rfind("--visa-library=", 0) == 0) {
            out.visa.visaLibrary = a.substr(15);
        } else if (a == "--transcript") {
            if (auto v = value("--transcript")) out.visa.transcriptPath = *v;
        } else if (a.rfind("--transcript=", 0) == 0) {
            out.visa.transcriptPath = a.substr(13);
        } else {
            out.rest.push_back(a);
        }
        if (!out.error.empty()) return out;
    }
    if (out.visa.simulate && !out.visa.visaLibrary.empty() && out.visa.visaLibrary != "builtin")
        out.error = "--simulate and --visa-library cannot be used together";
    return out;
}

std::string unexpectedArgument(const ParsedOptions& parsed, const std::string& argument) {
    std::string text = "unexpected argument " + argument;
    if (!parsed.notAScenario.empty() && argument == parsed.notAScenario)
        text += " (no scenario file of that name; name one with --scenario FILE)";
    return text;
}

}  // namespace ferrowynd::app
