// The commands of ferrowynd-cli over the same logic as the windows, with console ports.
#include "cli/cli_commands.h"

#include "cli/audit.h"
#include "cli/audit_log_table.h"
#include "cli/cli_session.h"

#include "app/audit_log.h"
#include "app/visa_setup.h"
#include "cli/console_ports.h"
#include "cli/interrupt.h"
#include "cli/row_fields.h"
#include "core/context.h"
#include "core/main_load.h"
#include "core/program_state.h"
#include "core/version.h"
#include "download/download_sequence.h"
#include "download/driver_file.h"
#include "fleet/driver_folder.h"
#include "fleet/module_plan.h"
#include "fleet/plan.h"
#include "session/address.h"
#include "session/session.h"
#include "status/survey.h"
#include "xref/xref_file.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::cli {

// Turns a module reply into one printable line. Example: "+1,E1411\r\n" becomes "+1,E1411\\r\\n".
// Bytes 0x80 and above are passed through unchanged.
std::string escapedReply(std::string_view reply) {
    std::string out;
    for (const char ch : reply) {
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
            // The backslash is doubled first so an escape in the output can't be confused with a
            // backslash the module sent.
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // Other control bytes and DEL become \xNN, e.g. 0x1B gives "\x1B".
        if (b < 0x20 || b == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", b);
            out += code;
        } else {
            out += ch;
        }
    }
    return out;
}

namespace {

constexpr const char* kUsage =
    "Usage: ferrowynd-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  status     survey the mainframe, as \"Get Driver Status\" does\n"
    "  xref       list the driver cross-reference (dnames.txt)\n"
    "  find       search the GPIB buses for command modules\n"
    "  download   download driver files into RAM or Flash ROM\n"
    "  plan       work out the download that brings the module up to date from a folder of drivers\n"
    "  log        list the downloads recorded in the audit log\n"
    "  query      write a command to the module and print its reply\n"
    "  write      write a command to the module\n"
    "  audit      survey every station of an inventory, several at a time\n"
    "\n"
    "Every command takes --simulate [SCENARIO] (simulated mainframes: the built-in scenario, or the\n"
    "scenario file SCENARIO when that file exists; --simulate=FILE and --scenario FILE name one\n"
    "whatever follows), --visa-library PATH|builtin and --transcript FILE (every session, write and\n"
    "read as JSON lines: the simulated module's with --simulate, else the program's own VISA calls,\n"
    "with time and status); -- ends the options.\n"
    "\n"
    "ferrowynd-cli COMMAND --help tells more; ferrowynd-cli --version prints the version.\n"
    "Exit status: 0 success, 1 a failure was reported, 2 bad usage, 3 (status --check) a driver is\n"
    "missing or out of date, (audit --check) a station drifts.\n";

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
    "                              [--dry-run] [--no-verify] [--audit-log FILE]\n"
    "       ferrowynd-cli download --plan --drivers DIR --to ram|flash [OPTIONS]\n"
    "Runs the whole download sequence. Its questions are asked on the terminal. Without a terminal,\n"
    "--yes answers them with OK; without --yes the command stops at the first question, before\n"
    "anything is written, and a download that raises none runs to its end.\n"
    "Ctrl-C stops at once until the module's driver memory is changed; after that a first Ctrl-C\n"
    "only warns, since stopping leaves the module's drivers erased, and a second one stops.\n"
    "  --plan --drivers DIR  download the list `ferrowynd-cli plan` works out from DIR\n"
    "  --dry-run       run every check (files, erase warnings, memory) and say what would happen;\n"
    "                  nothing that changes the module is sent\n"
    "  --no-verify     after a RAM download (and after a Flash ROM download on --simulate, where the\n"
    "                  console cycles the power itself), do not survey the module again to check\n"
    "                  that it holds every driver sent at its revision (a difference exits with 1)\n"
    "  --audit-log FILE  record the download in FILE (JSON lines) instead of\n"
    "                  $XDG_STATE_HOME/ferrowynd/downloads.jsonl\n";

constexpr const char* kPlanUsage =
    "Usage: ferrowynd-cli plan --drivers DIR --to ram|flash [--address RES] [--simulate [SCENARIO]]\n"
    "                          [--visa-library PATH|builtin]\n"
    "Surveys the module and prints the download list that brings it up to date from the driver files\n"
    "in DIR: what is added, replaced or kept, what the download would erase, the memory it needs, and\n"
    "why an instrument stays without a driver. Nothing is written to the module.\n";

constexpr const char* kQueryUsage =
    "Usage: ferrowynd-cli query COMMAND [--address RES] [--simulate [SCENARIO]] [--visa-library PATH|builtin]\n"
    "                             [--transcript FILE] [--timeout MS] [--raw]\n"
    "Writes COMMAND to the module (END on its last byte) and prints the module's reply on one line, its\n"
    "control bytes escaped (\\n, \\r, \\t, \\xNN, and \\\\ for a backslash), e.g. DIAG:DRIV:LIST?\n"
    "or VXI:CONF:DLAD?.\n"
    "  --timeout MS    how long the reply may take, in milliseconds (default 20000)\n"
    "  --raw           print the reply's bytes as they came, nothing added\n";

constexpr const char* kWriteUsage =
    "Usage: ferrowynd-cli write COMMAND [--address RES] [--simulate [SCENARIO]] [--visa-library PATH|builtin]\n"
    "                             [--transcript FILE] [--timeout MS]\n"
    "Writes COMMAND to the module (END on its last byte); nothing is read.\n"
    "  --timeout MS    how long the write may take, in milliseconds (default 20000)\n";

constexpr const char* kLogUsage =
    "Usage: ferrowynd-cli log [--audit-log FILE] [--format table|json]\n"
    "Lists the downloads recorded in the audit log, oldest first.\n";

// Every usage error prints its reason, then the command's usage text, and exits with 2.
int usageError(CliEnv& env, const std::string& what, const char* usage) {
    env.err << "ferrowynd-cli: " << what << "\n" << usage;
    return 2;
}

// Options of every command in one struct. Each command reads only the fields it uses and rejects
// positional arguments it does not take.
struct Common {
    app::VisaOptions visa;
    std::optional<std::string> address;
    std::string format = "table";
    bool check = false;
    bool yes = false;
    std::string to;
    std::string drivers;
    bool plan = false;
    bool dryRun = false;
    bool noVerify = false;
    std::optional<std::string> auditLog;
    std::vector<std::string> positional;
    bool help = false;
    bool raw = false;
    std::optional<visa::ViUInt32> timeoutMs;
    app::ParsedOptions parsed;
    // The usage error of an argument the command takes none of.
    std::string unexpected() const { return app::unexpectedArgument(parsed, positional.front()); }
};

// Parses the options every command shares; returns an error text, empty when fine.
std::string parseCommon(const std::vector<std::string>& args, Common& c) {
    // The shared VISA options (--simulate, --visa-library, --transcript and the like) are taken
    // out first; only what they leave is parsed below.
    c.parsed = app::parseVisaOptions(args);
    if (!c.parsed.error.empty()) return c.parsed.error;
    c.visa = c.parsed.visa;
    const auto& rest = c.parsed.rest;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        if (a == "--") {
            // Everything after "--" is positional, even text that starts with "--".
            c.positional.insert(c.positional.end(), rest.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest.end());
            break;
        }
        // Consumes the next argument as the option's value, advancing i past it; false when the
        // option is last.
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
            // Only three formats are accepted here; the html format belongs to the audit command's
            // own parser.
            if (c.format != "table" && c.format != "csv" && c.format != "json")
                return "--format takes table, csv or json";
        } else if (a == "--check") {
            c.check = true;
        } else if (a == "--yes" || a == "-y") {
            c.yes = true;
        } else if (a == "--to") {
            if (!value(&c.to)) return "--to needs a value";
        } else if (a == "--drivers") {
            if (!value(&c.drivers)) return "--drivers needs a folder";
        } else if (a == "--plan") {
            c.plan = true;
        } else if (a == "--dry-run") {
            c.dryRun = true;
        } else if (a == "--raw") {
            c.raw = true;
        } else if (a == "--timeout") {
            std::string ms;
            if (!value(&ms)) return "--timeout needs a value";
            unsigned long n = 0;
            const auto [p, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), n);
            // The whole text must be a number from 1 through 0xFFFFFFFE. "0", "20ms" and a number
            // that overflows unsigned long are all rejected.
            if (ec != std::errc() || p != ms.data() + ms.size() || n < 1 || n > 0xFFFFFFFEul)
                return "--timeout takes milliseconds, 1 or more";
            c.timeoutMs = static_cast<visa::ViUInt32>(n);
        } else if (a == "--no-verify") {
            c.noVerify = true;
        } else if (a == "--audit-log") {
            std::string path;
            if (!value(&path) || path.empty()) return "--audit-log needs a file";
            c.auditLog = path;
        } else if (a.rfind("--", 0) == 0) {
            return "unknown option " + a;
        } else {
            c.positional.push_back(a);
        }
    }
    return {};
}

int runStatus(CliEnv& env, const Common& c) {
    // unexpected() reads positional.front(), so it is called only after checking positional is not
    // empty, as here.
    if (!c.positional.empty()) return usageError(env, c.unexpected(), kStatusUsage);
    Session s(env, false, c.yes);
    if (!s.open(c.visa)) return 1;
    // The address is set after the session opens and before the survey, which reads it from the
    // main window's address field.
    if (c.address) s.main.instAddr.text = *c.address;
    std::vector<status::RowValues> rows;
    const status::SurveyEnd end = status::survey(*s.ctx, rows);
    const bool attention = fleet::needsAttention(rows);
    // Warnings are read before printing, after the survey, so they count only what the survey
    // raised.
    const int warnings = s.box.warnings;
    printStatus(env.out, fleet::statusReport(*s.ctx, std::move(rows), end), c.format);
    // A survey that stopped without a box has not been told yet.
    if (!end.complete && warnings == 0) env.err << "ferrowynd-cli: " << end.error << "\n";
    // A failure (exit 1) takes precedence over --check's exit 3.
    if (!end.complete || warnings > 0) return 1;
    if (c.check && attention) return 3;
    return 0;
}

int runXref(CliEnv& env, const Common& c) {
    if (!c.positional.empty()) return usageError(env, c.unexpected(), kXrefUsage);
    Session s(env, false, false);
    // No module is needed: any VISA serves. The user did not ask for this simulation: nothing is said.
    if (!s.open(app::VisaOptions{true, {}, {}, {}}, false)) return 1;
    std::vector<xref::CrossRefFields> fields;
    xref::loadXrefFile(*s.ctx, &fields);
    printXref(env.out, s.main.crossRef.lines, fields, c.format);
    // An empty cross-reference table or any box shown while loading is a failure, even though the
    // lines were printed.
    if (s.state.g_infoTableLen == 0 || s.box.warnings > 0 || s.box.shown > 0) return 1;
    return 0;
}

// A search that found nothing because it could not look (no GPIB library) says so.
int nothingFound(CliEnv& env, const Session& s) {
    // Without a callback for search problems, an empty result is simply success.
    if (!s.setup.searchProblems) return 0;
    const std::vector<std::string> problems = s.setup.searchProblems();
    for (const std::string& p : problems) env.err << "ferrowynd-cli: cannot search the GPIB buses: " << p << "\n";
    // Exit 1 only when the search reported at least one problem.
    return problems.empty() ? 0 : 1;
}

int runFind(CliEnv& env, const Common& c) {
    if (c.positional.size() > 1) return usageError(env, "find takes at most one expression", kFindUsage);
    Session s(env, false, false);
    if (!s.open(c.visa)) return 1;
    if (c.positional.empty()) {
        session::AddressModel addr;
        // The address field is emptied before Auto-Find.
        addr.addrField.text.clear();
        session::autoFindClick(*s.ctx, addr);
        if (s.box.shown > 0) return 1;
        for (const auto& line : addr.cmdrListbox.lines) env.out << line << "\n";
        return addr.cmdrListbox.lines.empty() ? nothingFound(env, s) : 0;
    }
    visa::ViSession rm = 0;
    if (!session::openDefRM(*s.ctx, rm)) return 1;
    visa::ViFindList list = 0;
    visa::ViUInt32 count = 0;
    char desc[512] = {};
    // On success desc holds the first match and count the number of matches; the loop fetches the
    // other count - 1.
    visa::ViStatus st = s.setup.visa->viFindRsrc(rm, c.positional[0].c_str(), &list, &count, desc);
    // A malformed expression is bad usage, exit 2, like an option error.
    if (st == visa::VI_ERROR_INV_EXPR) {
        s.setup.visa->viClose(rm);
        env.err << "ferrowynd-cli: not a valid find expression: " << c.positional[0] << "\n";
        return 2;
    }
    if (st >= visa::VI_SUCCESS) {
        env.out << desc << "\n";
        for (visa::ViUInt32 i = 1; i < count; ++i) {
            // A failing viFindNext ends the listing early; what was printed stays.
            if (s.setup.visa->viFindNext(list, desc) < visa::VI_SUCCESS) break;
            env.out << desc << "\n";
        }
        // The find list exists only after a successful search, so it is closed only then; the
        // resource manager is closed in every case.
        s.setup.visa->viClose(list);
    }
    s.setup.visa->viClose(rm);
    // A failed search, including one that matched nothing, is exit 0 unless the GPIB search
    // reported problems.
    return st >= visa::VI_SUCCESS ? 0 : nothingFound(env, s);
}

std::optional<core::DriverStore> storeOf(const std::string& to) {
    // Only "ram" and "flash" name a store; anything else, including an empty --to, is a usage
    // error for the caller.
    if (to == "ram") return core::DriverStore::Ram;
    if (to == "flash") return core::DriverStore::Flash;
    return std::nullopt;
}

// The plan's lines on standard output, its notes and failure on standard error.
std::optional<fleet::Plan> printPlan(CliEnv& env, Session& s, const Common& c, core::DriverStore to) {
    fleet::ModulePlan mp = fleet::planForModule(*s.ctx, c.drivers, to);
    // Each note names a file in the folder that was not taken as a driver; they go to standard
    // error so standard output holds only the plan.
    for (const std::string& note : mp.notes) env.err << "ferrowynd-cli: not a driver file: " << note << "\n";
    if (!mp.plan) {
        env.err << "ferrowynd-cli: " << mp.error << "\n";
        return std::nullopt;
    }
    env.out << fleet::describePlan(*mp.plan, to);
    return mp.plan;
}

int runPlan(CliEnv& env, const Common& c) {
    if (!c.positional.empty()) return usageError(env, c.unexpected(), kPlanUsage);
    // The checks run before the session opens, so bad usage never touches VISA.
    if (c.drivers.empty()) return usageError(env, "plan needs --drivers DIR", kPlanUsage);
    const std::optional<core::DriverStore> to = storeOf(c.to);
    if (!to) return usageError(env, "--to takes ram or flash", kPlanUsage);
    Session s(env, false, false);
    if (!s.open(c.visa)) return 1;
    if (c.address) s.main.instAddr.text = *c.address;
    return printPlan(env, s, c, *to) ? 0 : 1;
}

// log reads only the local file and opens no session.
int runLog(CliEnv& env, const Common& c) {
    if (!c.positional.empty()) return usageError(env, c.unexpected(), kLogUsage);
    if (c.format == "csv") return usageError(env, "log prints table or json", kLogUsage);
    // env.auditLog is empty when no default location could be worked out; then only --audit-log
    // can name one.
    const std::string path = c.auditLog.value_or(env.auditLog);
    if (path.empty()) {
        env.err << "ferrowynd-cli: no audit log: neither XDG_STATE_HOME nor HOME is set; name one with --audit-log\n";
        return 1;
    }
    app::AuditLog log(path);
    std::size_t skipped = 0;
    const std::vector<app::AuditRecord> records = log.read(&skipped);
    if (!log.error().empty()) {
        // The default log is made by the first download: until then there is simply nothing in it.
        if (log.missing() && !c.auditLog) {
            env.out << (c.format == "json" ? "[]\n" : "no downloads recorded\n");
            return 0;
        }
        env.err << "ferrowynd-cli: " << log.error() << "\n";
        return 1;
    }
    if (c.format == "json") {
        nlohmann::json list = nlohmann::json::array();
        // Each record is turned back into its log line and parsed, so the JSON list holds the same
        // objects the log file does.
        for (const app::AuditRecord& r : records) list.push_back(nlohmann::json::parse(app::auditLine(r)));
        env.out << list.dump(2) << "\n";
    } else {
        printAuditTable(env.out, records);
    }
    // Lines that are not download records are skipped and counted; the records read are still
    // listed and the exit is 0.
    if (skipped > 0) env.err << "ferrowynd-cli: " << skipped << " lines of " << path << " are no download records\n";
    return 0;
}

// query and write: one command to the module, by hand, over the same session and VISA as the others.
int runExchange(CliEnv& env, const Common& c, bool query) {
    const char* usage = query ? kQueryUsage : kWriteUsage;
    // Exactly one positional argument, the command; a command with spaces must be quoted as one
    // argument.
    if (c.positional.size() != 1)
        return usageError(env, std::string(query ? "query" : "write") + " takes one command", usage);
    if (!query && c.raw) return usageError(env, "--raw is for query", usage);
    const std::string& command = c.positional[0];
    Session s(env, false, false);
    if (!s.open(c.visa)) return 1;
    if (c.address) s.main.instAddr.text = *c.address;
    if (!session::openInstr(*s.ctx)) return 1;
    // openInstr leaves the open instrument session in g_visaId.
    const visa::ViSession vi = s.state.g_visaId;
    // Every failure reports the address and VISA status, closes the instrument session and exits
    // with 1.
    auto failed = [&](visa::ViStatus status, const char* what) {
        env.err << "ferrowynd-cli: " << what << " " << s.main.instAddr.text << " failed: " << fleet::statusText(status)
                << "\n";
        session::closeIo(*s.ctx);
        return 1;
    };
    if (c.timeoutMs) {
        // The timeout is set before the write, so it governs the write and, for query, the reads.
        const visa::ViStatus st = s.ctx->visa.viSetAttribute(vi, visa::VI_ATTR_TMO_VALUE, *c.timeoutMs);
        if (st < visa::VI_SUCCESS) return failed(st, "setting the time-out of");
    }
    visa::ViUInt32 written = 0;
    const visa::ViStatus st = s.ctx->visa.viWrite(vi, reinterpret_cast<const visa::ViByte*>(command.data()),
                                                  static_cast<visa::ViUInt32>(command.size()), &written);
    if (st < visa::VI_SUCCESS) return failed(st, "writing to");
    if (!query) {
        session::closeIo(*s.ctx);
        return 0;
    }
    // The whole reply, however long: read on while the buffer fills before END.
    std::string reply;
    // Read in 64 KiB pieces. VI_SUCCESS_MAX_CNT means the buffer filled before END, so another
    // read follows; any other success status ends the reply.
    std::vector<visa::ViByte> piece(64 * 1024);
    for (;;) {
        visa::ViUInt32 got = 0;
        const visa::ViStatus rs = s.ctx->visa.viRead(vi, piece.data(), static_cast<visa::ViUInt32>(piece.size()), &got);
        // Bytes are kept even from a failing read, so a partial reply is printed before the error.
        reply.append(reinterpret_cast<const char*>(piece.data()), got);
        if (rs < visa::VI_SUCCESS) {
            // The partial reply is flushed before the error goes to standard error.
            if (!reply.empty()) env.out << (c.raw ? reply : escapedReply(reply) + "\n") << std::flush;
            return failed(rs, "reading from");
        }
        if (rs != visa::VI_SUCCESS_MAX_CNT) break;
    }
    session::closeIo(*s.ctx);
    env.out << (c.raw ? reply : escapedReply(reply) + "\n");
    return 0;
}

int runQuery(CliEnv& env, const Common& c) { return runExchange(env, c, true); }
int runWrite(CliEnv& env, const Common& c) { return runExchange(env, c, false); }

int runDownload(CliEnv& env, const Common& c) {
    // With --plan the files come from the plan, so none may be named; without it at least one file
    // is needed.
    if (c.plan) {
        if (c.drivers.empty()) return usageError(env, "--plan needs --drivers DIR", kDownloadUsage);
        if (!c.positional.empty()) return usageError(env, "--plan takes no driver files", kDownloadUsage);
    } else if (c.positional.empty()) {
        return usageError(env, "download needs at least one driver file", kDownloadUsage);
    }
    const std::optional<core::DriverStore> to = storeOf(c.to);
    if (!to) return usageError(env, "--to takes ram or flash", kDownloadUsage);
    // A dry run changes nothing: its questions are shown and answered OK, so that every check runs.
    Session s(env, !c.dryRun && env.inTerminal && env.errTerminal, c.yes || c.dryRun);
    if (!s.open(c.visa)) return 1;
    if (c.address) s.main.instAddr.text = *c.address;

    std::vector<std::string> files;
    if (c.plan) {
        const std::optional<fleet::Plan> plan = printPlan(env, s, c, *to);
        if (!plan) return 1;
        // An empty plan has nothing to send: exit 0 once the plan is printed.
        if (plan->steps.empty()) return 0;
        // A Flash download erases before it can tell that the list does not fit.
        if (!plan->fits()) {
            env.err << "ferrowynd-cli: the download list does not fit; nothing was sent\n";
            return 1;
        }
        for (const fleet::PlanStep& step : plan->steps) files.push_back(step.image.path);
    } else {
        files = c.positional;
        // Every file is read and checked (header, block, destination) before the module is opened and
        // before any question: a missing or wrong file is told at once, with nothing asked. The sequence
        // checks them again in its header pass.
        for (const std::string& f : files) {
            bool hadErr = false;
            // readDriverSize reads the file's header and sets hadErr on failure; checkFileSize
            // runs only then, checking the block against the chosen store. The first bad file ends
            // the command with 1.
            download::readDriverSize(*s.ctx, f, hadErr);
            std::int32_t blockLength = 0;
            if (!hadErr) download::checkFileSize(*s.ctx, f, blockLength, hadErr, *to);
            if (hadErr) return 1;
        }
    }
    // The audit log names each file wherever the command was run from.
    for (std::string& f : files) {
        std::error_code ec;
        // A path that cannot be made absolute stays as given.
        const auto abs = std::filesystem::absolute(f, ec);
        if (!ec) f = abs.string();
    }
    for (const std::string& f : files) s.main.downList.add(f);
    // Index 1 selects Flash ROM and 0 RAM in the download window's location choice, which the
    // sequence reads.
    s.main.location.selected = *to == core::DriverStore::Flash ? 1 : 0;

    ui::DownloadDryRun dryRun;
    // With dryRun set on the context the sequence fills in bytes and available instead of sending,
    // and ends with Result::Checked when every check passes.
    if (c.dryRun) s.ctx->dryRun = &dryRun;
    // A dry run records nothing: an empty path leaves log and recorder unset.
    const std::string logPath = c.dryRun ? std::string() : c.auditLog.value_or(env.auditLog);
    std::optional<app::AuditLog> log;
    std::optional<app::AuditRecorder> recorder;
    if (!logPath.empty()) {
        log.emplace(logPath);
        // The recorder is given on the context, so the sequence records the download itself. The
        // flag marks whether the mainframe was simulated.
        recorder.emplace(*log, "ferrowynd-cli", s.setup.simulator != nullptr);
        s.ctx->audit = &*recorder;
    }
    auto logTrouble = [&] {
        // Trouble writing the log is reported but never changes the exit status.
        if (recorder && !recorder->error().empty())
            env.err << "ferrowynd-cli: audit log " << logPath << ": " << recorder->error() << "\n";
    };

    TerminalLine bar;
    s.box.progressLine = &bar;
    // Progress goes to standard error, drawn as a line updated in place when that is a terminal;
    // the connections are held for the whole download.
    const ui::Connections progressLines =
        reportProgress(env.err, s.progress, env.errTerminal, bar, s.main.wait, env.clock);
    std::optional<InterruptWatch> interrupts;
    // The watch is given moduleChanged, so a Ctrl-C stops at once until the module's driver memory
    // has been changed and only warns at first after that.
    if (env.handleInterrupts) interrupts.emplace(s.main.moduleChanged);
    const download::DownloadOutcome outcome = download::downloadDriverClick(*s.ctx);
    logTrouble();

    const char* where = *to == core::DriverStore::Ram ? "non-volatile RAM" : "Flash ROM";
    if (c.dryRun) {
        // Any outcome other than Checked means a check failed, and the sequence has already said
        // so.
        if (outcome.result != download::DownloadOutcome::Result::Checked) return 1;
        env.out << "Dry run: every check passed; nothing was changed on the module.\n"
                << "The download would send " << files.size() << (files.size() == 1 ? " file, " : " files, ")
                << dryRun.bytes << " bytes of drivers, into " << where << " (" << dryRun.available
                << " bytes there).\n";
        return 0;
    }
    using Result = download::DownloadOutcome::Result;
    if (outcome.result == Result::CompletedFlash) {
        // On a real module the drivers take effect only after the user's power cycle; the simulated one
        // has had its switch set and its power cycled by the console already, so it can be checked now.
        if (!s.setup.simulator) {
            // A real Flash ROM download ends here with 0: there is nothing to verify until the
            // power cycle.
            env.err << "ferrowynd-cli: the Flash ROM drivers take effect after the power cycle; check them then "
                       "with: ferrowynd-cli status --address "
                    << s.main.instAddr.text << "\n";
            return 0;
        }
        // A later status run would start a new simulated mainframe from its scenario, without these drivers.
        env.err << "ferrowynd-cli: the simulated mainframe lasts only as long as this run; a new --simulate run "
                   "starts again from its scenario\n";
        if (!c.noVerify) {
            // The power cycle restarts the module: it answers again after the restart wait of a RAM download.
            env.err << "ferrowynd-cli: waiting " << s.state.g_bootDelay << " s for the module to restart\n";
            // Waits g_bootDelay seconds, as a RAM download does, before surveying the restarted
            // module.
            session::waitSeconds(*s.ctx, s.state.g_bootDelay);
        }
    } else if (outcome.result != Result::CompletedRam) {
        // Any outcome other than a completed RAM or Flash download is a failure.
        return 1;
    }
    if (c.noVerify) return 0;

    std::vector<fleet::DriverImage> sent;
    std::vector<std::string> differences;
    for (const std::string& f : files) {
        fleet::DriverImage image;
        std::string problem;
        // A sent file that can't be read back becomes a difference, so the verdict can't be
        // "verified" without it.
        if (fleet::readDriverImage(f, image, problem))
            sent.push_back(std::move(image));
        else
            differences.push_back(f + ": " + problem);
    }
    for (std::string& d : fleet::verifyDownload(*s.ctx, sent, *to)) differences.push_back(std::move(d));
    // The verdict is "verified", or the differences joined with "; ". Example: "a.drv: missing"
    // and "b.drv: old revision" give "a.drv: missing; b.drv: old revision".
    std::string verdict = differences.empty() ? std::string("verified") : std::string();
    for (const std::string& d : differences) verdict += (verdict.empty() ? "" : "; ") + d;
    // The verdict is recorded after the download's own record, so it is added to that record.
    if (recorder) {
        recorder->setVerification(verdict);
        logTrouble();
    }
    if (differences.empty()) {
        env.out << "verified: the module's " << (*to == core::DriverStore::Ram ? "RAM" : "Flash ROM")
                << " holds every driver sent, at its revision\n";
        return 0;
    }
    env.out << "not verified: the module does not hold what was sent:\n";
    for (const std::string& d : differences) env.out << "  " << d << "\n";
    return 1;
}

}  // namespace

int runCli(const std::vector<std::string>& argsIn, CliEnv& env) {
    std::vector<std::string> args = argsIn;
    // No arguments at all is bad usage, exit 2.
    if (args.empty()) return usageError(env, "no command given", kUsage);
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        env.out << kUsage;
        return 0;
    }
    if (command == "--version") {
        env.out << "ferrowynd-cli " << core::kVersion << "\n";
        return 0;
    }
    // audit parses its own options, so it is handed the raw arguments before the shared parser
    // runs.
    if (command == "audit") return runAudit(env, args);
    struct Entry {
        const char* name;
        const char* usage;
        int (*run)(CliEnv&, const Common&);
    };
    const Entry commands[] = {{"status", kStatusUsage, runStatus}, {"xref", kXrefUsage, runXref},
                              {"find", kFindUsage, runFind},       {"download", kDownloadUsage, runDownload},
                              {"plan", kPlanUsage, runPlan},       {"log", kLogUsage, runLog},
                              {"query", kQueryUsage, runQuery},    {"write", kWriteUsage, runWrite}};
    for (const Entry& e : commands) {
        if (command != e.name) continue;
        Common c;
        std::string error = parseCommon(args, c);
        // Help is checked before the parse error, so --help wins when it came before the argument
        // that stopped parsing: "status --help --bogus" prints the usage and exits 0.
        if (c.help) {
            env.out << e.usage;
            return 0;
        }
        if (!error.empty()) return usageError(env, error, e.usage);
        // An exception from any command is reported on one line and ends with exit 1.
        try {
            return e.run(env, c);
        } catch (const std::exception& ex) {
            env.err << "ferrowynd-cli: " << ex.what() << "\n";
            return 1;
        }
    }
    // A command not in the table, including a misspelt one, is bad usage with the general usage
    // text.
    return usageError(env, "unknown command " + command, kUsage);
}

}  // namespace ferrowynd::cli
