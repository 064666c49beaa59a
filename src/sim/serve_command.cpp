// The "serve" subcommand of ferrowynd-sim: the scenario's mainframes served over VXI-11, with a
// portmapper of its own, until the process is interrupted.
#include "sim/serve_command.h"

#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/vxi11_server.h"
#include "visa/resource_name.h"

#include <pthread.h>
#include <csignal>

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::sim {
namespace {

// Printed on stdout for --help and on stderr after an argument error.
constexpr const char* kUsage =
    "usage: ferrowynd-sim serve [--scenario FILE] [--bind ADDR] [--port N] [--portmap-port N] [--no-portmap]\n"
    "                           [--transcript FILE] [--memory-budget MIB]\n"
    "  --scenario FILE      the mainframes to serve (default: the built-in scenario)\n"
    "  --bind ADDR          the address to listen on (default 127.0.0.1)\n"
    "  --port N             the VXI-11 core channel's port (default 0: any free port)\n"
    "  --portmap-port N     the portmapper's port (default 111; 0: any free port)\n"
    "  --no-portmap         no portmapper: clients use the host,port form\n"
    "  --transcript FILE    append every session, write and read as JSON lines\n"
    "  --memory-budget MIB  the most all links' unread replies may hold together (default 256); a read\n"
    "                       whose reply would pass it gets error 9 (out of resources)\n"
    "Device names: inst0 is the first command module, instN the N-th resource of the scenario,\n"
    "gpibB,P the resource at board B and primary address P (gpibB,P,S with its secondary address).\n";

// A budget beyond this is no bound on a machine this program runs on.
constexpr unsigned kMaxBudgetMib = 1024 * 1024;

// Accepts only decimal digits filling the whole text, from 0 to 65535; a sign, spaces, an empty
// text or 65536 give nullopt.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Filled by parseArgs; an empty scenario means the built-in one, and an empty transcript means
// none is written.
struct ServeArgs {
    std::string scenario;
    std::string transcript;
    Vxi11Server::Options options;
};

// Returns an exit code when the arguments end the command (help or an error).
std::optional<int> parseArgs(int argc, char** argv, ServeArgs& args) {
    // Set before the loop, so the port is 111 unless --no-portmap or --portmap-port follows; of
    // these, the last one given wins.
    args.options.portmapPort = 111;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--no-portmap") {
            args.options.portmapPort.reset();
            continue;
        }
        // Every remaining option takes a value, so a last argument without one is refused before
        // it is looked up: an unknown "--foo" at the end is reported as needing a value.
        if (i + 1 >= argc) {
            std::cerr << "ferrowynd-sim serve: "
                      << (arg.starts_with("--") ? "a value is needed after " : "unknown argument ") << arg << "\n"
                      << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--scenario") {
            args.scenario = value;
        } else if (arg == "--transcript") {
            args.transcript = value;
        } else if (arg == "--memory-budget") {
            unsigned mib = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mib);
            if (ec != std::errc() || end != value.data() + value.size() || mib == 0 || mib > kMaxBudgetMib) {
                std::cerr << "ferrowynd-sim serve: --memory-budget needs a number of MiB from 1 to " << kMaxBudgetMib
                          << ", not '" << value << "'\n";
                return 2;
            }
            // mib is widened to size_t before the shift, so MiB become bytes: 256 gives 268435456.
            args.options.replyBudget = std::size_t{mib} << 20;
        } else if (arg == "--bind") {
            args.options.bindAddress = value;
        } else if (arg == "--port" || arg == "--portmap-port") {
            const auto port = portNumber(value);
            if (!port) {
                std::cerr << "ferrowynd-sim serve: " << arg << " needs a port number from 0 to 65535, not '" << value
                          << "'\n";
                return 2;
            }
            if (arg == "--port")
                args.options.corePort = *port;
            else
                args.options.portmapPort = *port;
        } else {
            std::cerr << "ferrowynd-sim serve: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    return std::nullopt;
}

// The resources in the order the device names count them: command modules first, then the others.
std::vector<visa::ResourceName> servedResources(const Scenario& scenario) {
    std::vector<visa::ResourceName> resources;
    for (const auto& m : scenario.mainframes)
        if (auto p = visa::parseResourceName(m.address); p.name) resources.push_back(*p.name);
    for (const auto& i : scenario.instruments)
        if (auto p = visa::parseResourceName(i.address); p.name) resources.push_back(*p.name);
    return resources;
}

}  // namespace

// Runs in order: arguments, scenario, simulator and transcript, signal setup, then the server;
// returns 2 on a bad argument, 1 on a scenario, transcript or start failure, 0 after an interrupt.
int runServe(int argc, char** argv) {
    ServeArgs args;
    if (auto done = parseArgs(argc, argv, args)) return *done;

    Scenario scenario;
    try {
        scenario = args.scenario.empty() ? defaultScenario() : loadScenarioFile(args.scenario);
    } catch (const ScenarioError& e) {
        std::cerr << "ferrowynd-sim serve: " << e.what() << "\n";
        return 1;
    }
    // Taken before the scenario is moved into the simulated bus; its order gives the instN device
    // names for the resolver and the printout.
    const std::vector<visa::ResourceName> resources = servedResources(scenario);
    SimulatedBus simulated = makeSimulatedBus(std::move(scenario), std::make_shared<RealWait>());
    // Nobody here reads the entries back: the transcript goes to its file only.
    simulated.simulator->transcript().keepEntries(false);
    if (!args.transcript.empty()) {
        try {
            // A transcript that cannot be opened ends the command before any socket is opened.
            simulated.simulator->transcript().openFile(args.transcript);
        } catch (const std::exception& e) {
            std::cerr << "ferrowynd-sim serve: cannot write the transcript " << args.transcript << ": " << e.what()
                      << "\n";
            return 1;
        }
    }

    // Whoever started us may stop reading our output; that must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // The server's threads inherit this mask, so the interrupt comes to sigwait below.
    sigset_t signals;
    // SIGINT and SIGTERM stay pending while blocked, instead of ending the process, until sigwait
    // takes them.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Vxi11Server server(simulated.bus, gatewayResolver(resources), args.options);
    std::string error;
    if (!server.start(&error)) {
        std::cerr << "ferrowynd-sim serve: " << error << "\n";
        const auto& pm = args.options.portmapPort;
        // The hint appears only for a nonzero port below 1024 and only when the error names that
        // port as " port N:", so other start failures print just the error.
        if (pm && *pm != 0 && *pm < 1024 && error.find(" port " + std::to_string(*pm) + ":") != std::string::npos) {
            std::cerr << "The portmapper's port " << *pm
                      << " is a privileged port: binding it needs administrator rights (root, or the\n"
                         "CAP_NET_BIND_SERVICE capability), and no other portmapper (rpcbind) may hold it.\n"
                         "Run as administrator, or give --portmap-port with a free port above 1023 (or --no-portmap)\n"
                         "and reach the server with the host,port form, e.g. TCPIP0::127.0.0.1,PORT::inst0::INSTR.\n";
        }
        return 1;
    }
    // Ports are read from the server after start, so a requested port 0 shows the port actually
    // bound.
    std::cout << "ferrowynd-sim: serving " << resources.size() << " resource(s) over VXI-11 on "
              << args.options.bindAddress << "\n"
              << "core channel port " << server.corePort() << "\n"
              << "abort channel port " << server.abortPort() << "\n";
    // A portmapPort() of 0 is taken as no portmapper.
    if (server.portmapPort() != 0)
        std::cout << "portmapper port " << server.portmapPort() << "\n";
    else
        std::cout << "portmapper none\n";
    for (std::size_t i = 0; i < resources.size(); ++i)
        std::cout << "inst" << i << " = " << resources[i].canonical() << "\n";
    // std::endl flushes, so a process reading this output sees "ready", with the lines above it,
    // at once.
    std::cout << "ready" << std::endl;

    int signal = 0;
    // Returns when SIGINT or SIGTERM arrives; the signal number is not used, and both stop the
    // server the same way.
    sigwait(&signals, &signal);
    server.stop();
    std::cout << "stopped" << std::endl;
    return 0;
}

}  // namespace ferrowynd::sim
