// The audit of a fleet against one station after another: 50 simulated mainframes of 16 instruments,
// served over VXI-11 by several `ferrowynd-sim serve` processes whose modules take a few milliseconds
// per reply, surveyed by 50 sequential `status` runs and by `audit --jobs N`. Prints wall times.
#include "cli/cli_commands.h"
#include "cli/console_ports.h"
#include "sim/wait_port.h"
#include "support/serve_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace ferrowynd;
namespace fs = std::filesystem;

namespace {

// Fifty stations split ten per server gives 5 serve processes; with integer division, a kStations
// that is not a multiple of kPerServer would leave the rest out, yet the per-station average still
// divides by kStations.
constexpr int kStations = 50;
constexpr int kPerServer = 10;

// Sixteen instruments of examples/dnames.txt, each with its current driver loaded in RAM.
struct Instrument {
    int model;
    const char* driver;
    const char* instrument;
    const char* revision;
    int size;
};
// Entry i serves twice: as the device model in slot i+1 and as the RAM driver loaded for it.
constexpr Instrument kInstruments[16] = {
    {513, "QSW11", "Q6411B", "A.02.01", 24576}, {545, "QSW12", "Q6412A", "A.01.05", 28672},
    {549, "QRF14", "Q6414A", "A.02.03", 18432}, {553, "QMW15", "Q6415A", "A.01.00", 10240},
    {557, "QFC16", "Q6416A", "A.01.02", 14336}, {529, "QMX31", "Q6431A", "A.03.00", 20480},
    {517, "QDM05", "Q6405A", "A.01.04", 40964}, {561, "QDM06", "Q6406A", "A.03.01", 40960},
    {565, "QSG07", "Q6407A", "A.01.07", 36864}, {569, "QTC08", "Q6408A", "A.02.00", 34816},
    {525, "QCT13", "Q6413A", "A.01.03", 32768}, {541, "QTR61", "Q6461A", "A.02.00", 8192},
    {617, "QFC62", "Q6462A", "A.01.01", 18432}, {621, "QTI63", "Q6463A", "A.01.00", 24576},
    {633, "QPM72", "Q6472A", "A.01.03", 20480}, {521, "QAW20", "Q6420A", "A.01.01", 30001},
};

// Every mainframe of a server is identical, at GPIB0::1 to GPIB0::10, so every server process
// presents the same ten stations of sixteen instruments.
std::string serverScenario(int replyDelayMs) {
    std::ostringstream y;
    y << "mainframes:\n";
    for (int m = 1; m <= kPerServer; ++m) {
        y << "  - address: GPIB0::" << m << "::0::INSTR\n"
          << "    idn: \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\"\n"
          << "    reply_delay_ms: " << replyDelayMs << "\n"
          << "    memory: {dram_max: 524288, dram_size: 524288, dram_max_drivers: 64}\n"
          << "    devices:\n";
        // Logical addresses step by 8 from slot to slot: i = 2 gives laddr 24 in slot 3 with model
        // 549.
        for (int i = 0; i < 16; ++i)
            y << "      - {laddr: " << 8 * (i + 1) << ", slot: " << i + 1 << ", model: " << kInstruments[i].model
              << "}\n";
        y << "    drivers:\n      ram:\n";
        for (const Instrument& d : kInstruments)
            y << "        - {name: " << d.driver << ", instrument: " << d.instrument << ", revision: " << d.revision
              << ", size: " << d.size << "}\n";
        // One ROM driver per mainframe sits beside the sixteen RAM drivers.
        y << "      rom: [{name: QDG50, instrument: Q6450A, revision: A.01.00}]\n";
    }
    return y.str();
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Run {
    int status;
    double seconds;
    std::string err;
};

// Runs the command in this process with output captured and empty input, and times only runCli, so
// building the environment is left out; stderr is kept so a failing run can be shown.
Run runTimed(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    cli::ConsoleClock clock;
    cli::ConsolePump pump;
    cli::CliEnv env{out,
                    err,
                    in,
                    false,
                    false,
                    clock,
                    pump,
                    cli::steadySeconds,
                    std::make_shared<sim::RealWait>(),
                    FERROWYND_BIN_DIR,
                    false,
                    {}};
    const auto t0 = std::chrono::steady_clock::now();
    const int status = cli::runCli(args, env);
    return {status, seconds(std::chrono::steady_clock::now() - t0), err.str()};
}

}  // namespace

int main(int argc, char** argv) {
    // The per-reply delay comes from the first argument, default 3 ms; atoi gives 0 for text that
    // is not a number.
    const int replyDelayMs = argc > 1 ? std::atoi(argv[1]) : 3;
    char pattern[] = "/tmp/ferrowynd-audit-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the new folder's name.
    if (!::mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string scenario = (dir / "servers.yaml").string();
    // One scenario file serves every server process.
    std::ofstream(scenario) << serverScenario(replyDelayMs);

    std::vector<std::unique_ptr<test::ServeProcess>> servers;
    std::vector<std::string> addresses;
    for (int s = 0; s < kStations / kPerServer; ++s) {
        servers.push_back(std::make_unique<test::ServeProcess>(scenario));
        // Port 0 means the process did not start; returning here still destroys the servers
        // already started.
        if (servers.back()->port() == 0) {
            std::cerr << "ferrowynd-sim serve did not start\n";
            return 1;
        }
        // The names inst0 to inst9 match the ten mainframes of the scenario, one address per
        // station.
        for (int m = 0; m < kPerServer; ++m) addresses.push_back(servers.back()->resource("inst" + std::to_string(m)));
    }
    const std::string inventory = (dir / "inventory.txt").string();
    {
        std::ofstream inv(inventory);
        for (const auto& a : addresses) inv << a << "\n";
    }

    std::printf("audit_bench: %d stations of 16 instruments, %d ferrowynd-sim serve processes, %d ms per reply\n",
                kStations, kStations / kPerServer, replyDelayMs);
    double sequential = 0;
    int failed = 0;
    // Each station gets its own status run, and the times are summed into the baseline the audits
    // are held against.
    for (const auto& a : addresses) {
        const Run r = runTimed({"status", "--visa-library", "builtin", "--address", a});
        sequential += r.seconds;
        if (r.status != 0) ++failed;
    }
    std::printf("  %d sequential status runs: %.2f s (%.1f ms a station)%s\n", kStations, sequential,
                1000 * sequential / kStations, failed ? " SOME FAILED" : "");
    // Each job count audits the whole inventory; the printed factor is sequential / audit time,
    // e.g. 5.0 s of status runs against a 1.25 s audit gives 4.0x.
    for (const char* jobs : {"1", "4", "8", "16"}) {
        const Run r = runTimed({"audit", "--inventory", inventory, "--visa-library", "builtin", "--jobs", jobs,
                                "--check", "--output", (dir / "report.json").string(), "--format", "json"});
        std::printf("  audit --jobs %-2s: %.2f s, %.1fx the sequential runs%s\n", jobs, r.seconds,
                    sequential / r.seconds, r.status == 0 ? "" : " (a station was not ok)");
        if (r.status != 0) std::cerr << r.err;
    }
    // The server objects go before the folder that holds their scenario is removed.
    servers.clear();
    fs::remove_all(dir);
    return 0;
}
