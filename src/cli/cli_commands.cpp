// The commands of ferrowynd-cli over the same logic as the windows, with console ports.
#include "cli/cli_commands.h"

#include "cli/cli_session.h"

#include "app/visa_setup.h"
#include "cli/console_ports.h"
#include "cli/interrupt.h"
#include "cli/recording_visa.h"
#include "cli/row_fields.h"
#include "core/context.h"
#include "core/main_load.h"
#include "core/program_state.h"
#include "download/download_sequence.h"
#include "session/address.h"
#include "session/session.h"
#include "status/survey.h"
#include "xref/xref_file.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::cli {

namespace {

constexpr const char* kVersion = "ferrowynd-cli 0.1.0";

constexpr const char* kUsage =
    "Usage: ferrowynd-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  status     survey the mainframe, as \"Get Driver Status\" does\n"
    "  xref       list the driver cross-reference (dnames.txt)\n"
    "  find       search the GPIB buses for command modules\n"
    "  download   download driver files into RAM or Flash ROM\n"
    "\n"
    "ferrowynd-cli COMMAND --help tells more; ferrowynd-cli --version prints the version.\n"
    "Exit status: 0 success, 1 a failure was reported, 2 bad usage, 3 (status --check) a driver is\n"
    "missing or out of date.\n";

constexpr const char* kStatusUsage =
    "Usage: ferrowynd-cli status [--address RES] [--simulate [SCENARIO]] [--visa-library PATH|builtin]\n"
    "                            [--format table|csv|json] [--check] [--transcript FILE]\n"
    "Runs the survey of \"Get Driver Status\" and prints the STEP 1 rows, then the memory usage.\n"
    "  --address RES   the command module's VISA address (default GPIB0::9::0)\n"
    "  --check         exit with status 3 when an instrument lacks its driver or has an out-of-date one\n";

constexpr const char* kXrefUsage =
    "Usage: ferrowynd-cli xref [--format table|csv|json]\n"
    "Prints the STEP 2 lines of dnames.txt, found beside the program.\n";

constexpr const char* kFindUsage =
    "Usage: ferrowynd-cli find [EXPR] [--simulate [SCENARIO]] [--visa-library PATH|builtin]\n"
    "Without EXPR: the command modules the address window's Auto-Find offers, one per line.\n"
    "With EXPR: every resource matching the VISA find expression.\n";

constexpr const char* kDownloadUsage =
    "Usage: ferrowynd-cli download FILE... --to ram|flash [--address RES] [--simulate [SCENARIO]]\n"
    "                              [--visa-library PATH|builtin] [--transcript FILE] [--yes]\n"
    "Runs the whole download sequence. Its questions are asked on the terminal. Without a terminal,\n"
    "--yes answers them with OK; without --yes the command stops at the first question, before\n"
    "anything is written, and a download that raises none runs to its end.\n"
    "Ctrl-C stops at once until the module's driver memory is changed; after that a first Ctrl-C\n"
    "only warns, since stopping leaves the module's drivers erased, and a second one stops.\n";

int usageError(CliEnv& env, const std::string& what, const char* usage) {
    env.err << "ferrowynd-cli: " << what << "\n" << usage;
    return 2;
}

struct Common {
    app::VisaOptions visa;
    std::optional<std::string> address;
    std::string format = "table";
    bool check = false;
    bool yes = false;
    std::string to;
    std::vector<std::string> positional;
    bool help = false;
};

// Parses the options every command shares; returns an error text, empty when fine.
std::string parseCommon(const std::vector<std::string>& args, Common& c) {
    app::ParsedOptions parsed = app::parseVisaOptions(args);
    if (!parsed.error.empty()) return parsed.error;
    c.visa = parsed.visa;
    const auto& rest = parsed.rest;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        auto value = [&](std::string* out) -> bool {
            if (i + 1 >= rest.size()) return false;
            *out = rest[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            c.help = true;
        } else if (a == "--address") {
            std::string address;
            if (!value(&address)) return "--address needs a value";
            // An empty address would fall back to the default one: a download would then erase the
            // drivers of a module nobody named.
            if (address.find_first_not_of(" \t") == std::string::npos) return "--address needs a VISA address";
            c.address = address;
        } else if (a == "--format") {
            if (!value(&c.format)) return "--format needs a value";
            if (c.format != "table" && c.format != "csv" && c.format != "json")
                return "--format takes table, csv or json";
        } else if (a == "--check") {
            c.check = true;
        } else if (a == "--yes" || a == "-y") {
            c.yes = true;
        } else if (a == "--to") {
            if (!value(&c.to)) return "--to needs a value";
        } else if (a.rfind("--", 0) == 0) {
            return "unknown option " + a;
        } else {
            c.positional.push_back(a);
        }
    }
    return {};
}

int runStatus(CliEnv& env, const Common& c) {
    if (!c.positional.empty()) return usageError(env, "unexpected argument " + c.positional[0], kStatusUsage);
    Session s(env, false, c.yes);
    if (!s.open(c.visa)) return 1;
    if (c.address) s.main.instAddr.text = *c.address;
    std::vector<status::RowValues> rows;
    status::survey(*s.ctx, rows);
    const bool attention = needsAttention(rows);
    printStatus(env.out, statusReport(*s.ctx, std::move(rows)), c.format);
    if (s.box.warnings > 0) return 1;
    if (c.check && attention) return 3;
    return 0;
}

int runXref(CliEnv& env, const Common& c) {
    if (!c.positional.empty()) return usageError(env, "unexpected argument " + c.positional[0], kXrefUsage);
    Session s(env, false, false);
    // No module is needed: any VISA serves. The user did not ask for this simulation: nothing is said.
    if (!s.open(app::VisaOptions{true, {}, {}, {}}, false)) return 1;
    xref::loadXrefFile(*s.ctx);
    printXref(env.out, s.main.crossRef.lines, c.format);
    if (s.state.g_infoTableLen == 0 || s.box.warnings > 0 || s.box.shown > 0) return 1;
    return 0;
}

int runFind(CliEnv& env, const Common& c) {
    if (c.positional.size() > 1) return usageError(env, "find takes at most one expression", kFindUsage);
    Session s(env, false, false);
    if (!s.open(c.visa)) return 1;
    if (c.positional.empty()) {
        session::AddressModel addr;
        addr.addrField.text.clear();
        session::autoFindClick(*s.ctx, addr);
        if (s.box.shown > 0) return 1;
        for (const auto& line : addr.cmdrListbox.lines) env.out << line << "\n";
        return 0;
    }
    visa::ViSession rm = 0;
    if (!session::openDefRM(*s.ctx, rm)) return 1;
    visa::ViFindList list = 0;
    visa::ViUInt32 count = 0;
    char desc[512] = {};
    visa::ViStatus st = s.setup.visa->viFindRsrc(rm, c.positional[0].c_str(), &list, &count, desc);
    if (st == visa::VI_ERROR_INV_EXPR) {
        s.setup.visa->viClose(rm);
        env.err << "ferrowynd-cli: not a valid find expression: " << c.positional[0] << "\n";
        return 2;
    }
    if (st >= visa::VI_SUCCESS) {
        env.out << desc << "\n";
        for (visa::ViUInt32 i = 1; i < count; ++i) {
            if (s.setup.visa->viFindNext(list, desc) < visa::VI_SUCCESS) break;
            env.out << desc << "\n";
        }
        s.setup.visa->viClose(list);
    }
    s.setup.visa->viClose(rm);
    return 0;
}

int runDownload(CliEnv& env, const Common& c) {
    if (c.positional.empty()) return usageError(env, "download needs at least one driver file", kDownloadUsage);
    if (c.to != "ram" && c.to != "flash") return usageError(env, "--to takes ram or flash", kDownloadUsage);
    Session s(env, env.inTerminal && env.errTerminal, c.yes);
    if (!s.open(c.visa)) return 1;
    if (c.address) s.main.instAddr.text = *c.address;
    for (const auto& f : c.positional) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(f, ec);
        s.main.downList.add(ec ? f : abs.string());
    }
    s.main.location.selected = c.to == "flash" ? 1 : 0;
    const ui::Connections progressLines = reportProgress(env.err, s.progress, env.errTerminal);
    std::optional<InterruptWatch> interrupts;
    if (env.handleInterrupts) interrupts.emplace(s.main.moduleChanged);
    download::downloadDriverClick(*s.ctx);
    if (s.box.refused) return 1;
    if (s.box.lastTitle == "Driver Download Complete" || s.box.lastTitle == "Adjust Run/Load Switch and Cycle Power")
        return 0;
    return 1;
}

}  // namespace

int runCli(const std::vector<std::string>& argsIn, CliEnv& env) {
    std::vector<std::string> args = argsIn;
    if (args.empty()) return usageError(env, "no command given", kUsage);
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        env.out << kUsage;
        return 0;
    }
    if (command == "--version") {
        env.out << kVersion << "\n";
        return 0;
    }
    struct Entry {
        const char* name;
        const char* usage;
        int (*run)(CliEnv&, const Common&);
    };
    const Entry commands[] = {{"status", kStatusUsage, runStatus},
                              {"xref", kXrefUsage, runXref},
                              {"find", kFindUsage, runFind},
                              {"download", kDownloadUsage, runDownload}};
    for (const Entry& e : commands) {
        if (command != e.name) continue;
        Common c;
        std::string error = parseCommon(args, c);
        if (c.help) {
            env.out << e.usage;
            return 0;
        }
        if (!error.empty()) return usageError(env, error, e.usage);
        try {
            return e.run(env, c);
        } catch (const std::exception& ex) {
            env.err << "ferrowynd-cli: " << ex.what() << "\n";
            return 1;
        }
    }
    return usageError(env, "unknown command " + command, kUsage);
}

}  // namespace ferrowynd::cli
