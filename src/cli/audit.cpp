// The audit of many stations: one console session per station, run on worker threads.
#include "cli/audit.h"

#include "app/audit_log.h"
#include "fleet/audit_run.h"
#include "xref/xref_file.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace ferrowynd::cli {

// Printed to standard output for --help, and to standard error after every usage error.
const char* const kAuditUsage =
    "Usage: ferrowynd-cli audit --inventory FILE [--jobs N] [--format table|csv|json|html] [--output FILE]\n"
    "                           [--check] [--simulate [SCENARIO]] [--visa-library PATH|builtin]\n"
    "Surveys every station of the inventory, as \"Get Driver Status\" does, several at a time, and\n"
    "reports per station: reachable or the error, identity, each instrument row, memory, and, where the\n"
    "inventory names a station's drivers folder, each loaded driver older than its file there.\n"
    "  --inventory FILE  YAML (stations: name, address, visa_library, drivers) or one address a line\n"
    "  --jobs N          how many stations are surveyed at once (default 4)\n"
    "  --output FILE     write the report there instead of standard output\n"
    "  --check           exit with status 3 when a station is unreachable or a driver is missing, not\n"
    "                    loaded or out of date (against dnames.txt or the station's drivers folder)\n"
    "--simulate and --visa-library apply to the stations that name no VISA library of their own.\n";

namespace {

// The upper bound that --jobs is checked against, and that its error message names.
constexpr int kMaxJobs = 64;

std::optional<int> jobsValue(const std::string& text) {
    int n = 0;
    // The whole text must be consumed and the number must fit in int: "4x" stops at 'x' and is
    // rejected, as are "+4", " 4", "0" and "65".
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || p != text.data() + text.size() || n < 1 || n > kMaxJobs) return std::nullopt;
    return n;
}

// On a terminal one line is rewritten as stations finish; otherwise a line per station.
class Progress {
public:
    // total is the number of stations, shown as the denominator of the "[done/total]" counter.
    Progress(std::ostream& err, bool terminal, std::size_t total) : err_(err), terminal_(terminal), total_(total) {}
    void finished(const StationAudit& a) {
        ++done_;
        std::string line = "station " + a.station.name + ": " + stationStateWord(a.state);
        if (!terminal_) {
            err_ << line << "\n" << std::flush;
            return;
        }
        // On a terminal the counter is prefixed, and the line is padded with blanks to the
        // previous line's length, so "\r" and a shorter line wipe the old tail: after 40
        // characters, a 35-character line gets 5 blanks.
        line = "[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " + line;
        const std::size_t shown = line.size();
        if (line.size() < width_) line.append(width_ - line.size(), ' ');
        // width_ keeps the unpadded length, so the padding reaches only as far as the text last
        // shown.
        width_ = shown;
        err_ << "\r" << line << std::flush;
    }
    void end() {
        // Ends the rewritten line with a newline, and only when at least one station finished, so
        // a run with no stations prints nothing.
        if (terminal_ && done_ > 0) err_ << "\n" << std::flush;
    }

private:
    std::ostream& err_;
    bool terminal_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t width_ = 0;
};

// Exit status 2 for any usage error, the message first, then the usage text.
int usageError(CliEnv& env, const std::string& what) {
    env.err << "ferrowynd-cli: " << what << "\n" << kAuditUsage;
    return 2;
}

}  // namespace

std::vector<StationAudit> auditStations(CliEnv& env, const std::vector<fleet::Station>& stations,
                                        const app::VisaOptions& defaults, int jobs,
                                        const std::function<void(const StationAudit&)>& finished) {
    // A station with a VISA library of its own uses it; the others what the command was given.
    auto visaFor = [&env, &defaults](const fleet::Station& station,
                                     std::string& why) -> std::shared_ptr<visa::VisaApi> {
        app::VisaOptions options = defaults;
        // A station's own library replaces every option, so simulation, scenario and transcript
        // from the command line do not apply to it.
        if (!station.visaLibrary.empty()) options = app::VisaOptions{false, {}, station.visaLibrary, {}};
        // The setup lives on the heap, and the returned pointer shares its ownership while
        // pointing at the VISA layer inside it.
        auto setup = std::make_shared<app::VisaSetup>(app::makeVisa(options, env.simulatorTime));
        if (!setup->visa) {
            why = setup->error;
            return nullptr;
        }
        // The layer keeps its setup (and a simulator behind it) alive.
        return std::shared_ptr<visa::VisaApi>(setup, setup->visa.get());
    };
    // Builds one AuditSetup with visaFor and the environment's clock, pump and program folder for
    // fleet::auditStations.
    const fleet::AuditSetup setup{visaFor, env.clock, env.pump, env.programDir};
    return fleet::auditStations(stations, jobs, setup, finished);
}

int runAudit(CliEnv& env, const std::vector<std::string>& args) {
    app::ParsedOptions parsed = app::parseVisaOptions(args);
    if (!parsed.error.empty()) return usageError(env, parsed.error);
    // One transcript file for many sessions at once would interleave them.
    if (!parsed.visa.transcriptPath.empty()) return usageError(env, "audit takes no --transcript");
    std::string inventoryPath, format = "table";
    std::optional<std::string> output;
    int jobs = 4;
    bool check = false;
    const auto& rest = parsed.rest;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        const bool hasValue = i + 1 < rest.size();
        if (a == "--help" || a == "-h") {
            env.out << kAuditUsage;
            return 0;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--inventory" || a == "--jobs" || a == "--format" || a == "--output") {
            // A value option takes the next argument whatever it is, even one beginning with "--":
            // "--output --check" writes to a file named "--check".
            if (!hasValue) return usageError(env, a + " needs a value");
            const std::string& v = rest[++i];
            if (a == "--inventory") {
                inventoryPath = v;
            } else if (a == "--output") {
                output = v;
            } else if (a == "--format") {
                if (v != "table" && v != "csv" && v != "json" && v != "html")
                    return usageError(env, "--format takes table, csv, json or html");
                format = v;
            } else {
                const std::optional<int> n = jobsValue(v);
                if (!n) return usageError(env, "--jobs takes a number from 1 to " + std::to_string(kMaxJobs));
                jobs = *n;
            }
        } else {
            // A trailing "--" alone is accepted; anything after it is reported, but only the first
            // such argument.
            if (a == "--" && i + 1 < rest.size()) return usageError(env, app::unexpectedArgument(parsed, rest[i + 1]));
            if (a == "--") break;
            // A "--" argument that is no option here is called an unknown option; any other stray
            // argument gets unexpectedArgument's text and its scenario hint.
            return usageError(env, a.rfind("--", 0) == 0 ? "unknown option " + a : app::unexpectedArgument(parsed, a));
        }
    }
    if (inventoryPath.empty()) return usageError(env, "audit needs --inventory FILE");
    // An inventory that cannot be read or parsed exits with status 2, but with no usage text.
    const fleet::Inventory inventory = fleet::readInventory(inventoryPath);
    if (!inventory.error.empty()) {
        env.err << "ferrowynd-cli: " << inventory.error << "\n";
        return 2;
    }
    if (parsed.visa.simulate)
        env.err << "ferrowynd-cli: the mainframes are simulated (--simulate); no real hardware is used\n";

    // What the stations are judged by, taken once, before any is surveyed.
    AuditRun run;
    run.time = app::utcNow();
    // Without a dnames.txt the run keeps its default path and hash.
    if (const std::optional<std::string> dnames = xref::findDnamesFile(env.programDir)) {
        run.dnamesPath = *dnames;
        const app::AuditFile described = app::describeFile(*dnames);
        run.dnamesSha256 = described.sha256;
    }

    Progress progress(env.err, env.errTerminal, inventory.stations.size());
    const std::vector<StationAudit> results =
        auditStations(env, inventory.stations, parsed.visa, jobs, [&](const StationAudit& a) { progress.finished(a); });
    progress.end();

    if (output) {
        // Closing before the check lets a failed final flush show; a file that never opened is
        // also reported, since its stream stays failed.
        std::ofstream file(*output, std::ios::binary | std::ios::trunc);
        if (file) writeAudit(file, results, format, run);
        file.close();
        if (!file) {
            env.err << "ferrowynd-cli: cannot write " << *output << "\n";
            return 1;
        }
    } else {
        writeAudit(env.out, results, format, run);
    }
    const bool unreachable = std::any_of(results.begin(), results.end(),
                                         [](const StationAudit& a) { return a.state == StationState::Unreachable; });
    // Unreachable is not Ok either, so with --check an unreachable station makes the exit status
    // 3, not 1.
    const bool drift =
        std::any_of(results.begin(), results.end(), [](const StationAudit& a) { return a.state != StationState::Ok; });
    if (check && drift) return 3;
    // Without --check only unreachable stations fail the command, with status 1; missing or
    // outdated drivers alone still give 0.
    return unreachable ? 1 : 0;
}

}  // namespace ferrowynd::cli
