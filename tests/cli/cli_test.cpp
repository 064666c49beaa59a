// ferrowynd-cli: the same rows as the window, exit statuses, --check, downloads and the no-terminal rule.
#include "cli_run.h"

#include "cli/cli_commands.h"
#include "cli/interrupt.h"
#include "core/os.h"
#include "status/survey.h"
#include "support/fake_ports.h"
#include "support/sim_fixture.h"
#include "visa/gpib_transport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ferrowynd::test {
namespace {

namespace fs = std::filesystem;

// The transcript writes one character per byte, U+0080..U+00FF for the high bytes: back to bytes.
std::string bytesOf(const std::string& utf8) {
    std::string b;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0 && i + 1 < utf8.size()) {
            b += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            b += static_cast<char>(c);
        }
    }
    return b;
}

std::vector<nlohmann::json> transcript(const std::string& path) {
    std::vector<nlohmann::json> entries;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) {
        if (l.empty()) continue;
        auto e = nlohmann::json::parse(l);
        if (e.contains("data")) e["data"] = bytesOf(e["data"].get<std::string>());  // open and close have none
        entries.push_back(std::move(e));
    }
    return entries;
}

// Columns from..to-1 (counted from 0) of a csv line, as written: commas inside quotes belong to their field.
std::string csvColumns(const std::string& line, int from, int to) {
    std::vector<std::size_t> starts{0};
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ',' && !quoted) starts.push_back(i + 1);
    }
    starts.push_back(line.size() + 1);
    const std::size_t a = starts[static_cast<std::size_t>(from)];
    const std::size_t b = starts[std::min<std::size_t>(static_cast<std::size_t>(to), starts.size() - 1)];
    return line.substr(a, b - a - 1);
}

TEST(CliStatus, TableRowsAreTheWindowsRows) {
    auto fx = SimFixture::withDefaultScenario();
    status::detectDrivClick(fx->ctx);
    ASSERT_FALSE(fx->main.list1.lines.empty());

    CliRun r = runCli({"status", "--simulate", "--format", "table"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A line naming the columns where each starts, then the rows as the window shows them.
    std::vector<std::string> expected{"LADDR INSTRUMENT   DRIVER FILE   REVISION   STATUS      SIZE"};
    expected.insert(expected.end(), fx->main.list1.lines.begin(), fx->main.list1.lines.end());
    expected.push_back("Ram usage (used/available): " + fx->main.ramUsed.text);
    expected.push_back("Flash ROM usage: (used/available): " + fx->main.flashUsed.text);
    EXPECT_EQ(lines(r.out), expected);
    for (const auto& [name, column] : std::vector<std::pair<std::string, std::size_t>>{
             {"INSTRUMENT", 7}, {"DRIVER FILE", 20}, {"REVISION", 34}, {"STATUS", 45}})
        EXPECT_EQ(expected[0].find(name), column - 1) << name;
}

// Scripts read typed values: numbers as numbers, null for question marks, a word for what a row means.
TEST(CliStatus, JsonCarriesTypedValuesAndAStatusWordForEveryKindOfRow) {
    CliRun json = runCli({"status", "--simulate", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["format_version"], 2);
    EXPECT_EQ(doc["complete"], true);
    EXPECT_TRUE(doc["error"].is_null());
    EXPECT_EQ(doc["address"], "GPIB0::9::0");
    EXPECT_EQ(doc["identity"], "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00");
    EXPECT_EQ(doc["memory"]["flash"], (nlohmann::json{{"used", 71680}, {"available", 2097152}}));
    EXPECT_TRUE(doc["memory"]["ram"]["used"].is_number_integer());

    std::map<int, nlohmann::json> byLaddr;
    std::vector<std::string> words;
    for (const auto& row : doc["rows"]) {
        EXPECT_EQ(row["row"].get<std::string>().size(), 60u);
        if (row["laddr"].is_number()) byLaddr[row["laddr"].get<int>()] = row;
        words.push_back(row["status"].is_null() ? "null" : row["status"].get<std::string>());
    }
    EXPECT_EQ(words, (std::vector<std::string>{"ok", "out-of-date", "not-loaded", "unknown-instrument",
                                               "missing-driver", "config-error", "ok", "unused", "unused", "unused"}));
    // Question marks are no value; a loaded driver's size is a number.
    EXPECT_TRUE(byLaddr[24]["revision"].is_null());
    EXPECT_TRUE(byLaddr[24]["size"].is_null());
    EXPECT_EQ(byLaddr[24]["driver_status"], "LOADED");
    EXPECT_EQ(byLaddr[24]["loaded"], false);
    EXPECT_TRUE(byLaddr[32]["driver"].is_null());
    EXPECT_EQ(byLaddr[16]["size"], 40964);
    EXPECT_EQ(byLaddr[16]["loaded"], true);
    EXPECT_EQ(byLaddr[16]["out_of_date"], true);
    // The module's own revision text, and the cross-reference's beside it.
    EXPECT_EQ(byLaddr[16]["revision"], "A.01.02");
    EXPECT_EQ(byLaddr[16]["xref_revision"], "A.01.04");
    EXPECT_TRUE(byLaddr[24]["revision"].is_null()) << "not loaded: no revision on the module";
    EXPECT_EQ(byLaddr[24]["xref_revision"], "A.01.01");
    EXPECT_EQ(byLaddr[48]["driver_status"], "CNFG ERR  5");
}

TEST(CliStatus, CsvRowsCarryTheModuleAndTheTypedCells) {
    CliRun csv = runCli({"status", "--simulate", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = lines(csv.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              "address,identity,complete,survey_error,ram_used,ram_available,flash_used,flash_available,kind,laddr,"
              "instrument,driver,revision,xref_revision,driver_status,status,loaded,out_of_date,size,row");
    EXPECT_EQ(rows[1].rfind("GPIB0::9::0,\"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\",true,,", 0), 0u) << rows[1];
    EXPECT_EQ(csvColumns(rows[1], 4, 8), csvColumns(rows[5], 4, 8)) << "the module's figures on every row";
    EXPECT_EQ(csvColumns(rows[2], 8, 20),
              "instrument,16,Q6405A,QDM05.DU,A.01.02,A.01.04,,out-of-date,true,true,40964,"
              " 16   Q6405A       QDM05.DU     *A.01.02               40964");
    EXPECT_EQ(csvColumns(rows[4], 8, 20),
              "instrument,32,UNKNOWN,,,,MISSING!,unknown-instrument,false,false,0,"
              " 32   UNKNOWN      ?????????     ???????    MISSING!      0 ");
}

// A driver list whose last entry is neither ROM nor FLASH ends the survey without a box: the window stays
// as it is, but the console must not report a finished survey.
TEST(CliStatus, ASurveyThatStopsWithoutABoxSaysWhyAndFails) {
    test::ScratchDir dir;
    const std::string scenario = dir.write("ramonly.yaml", R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 8, slot: 1, model: 513}
    drivers:
      ram: [{name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}]
)");
    const std::string why =
        "the survey stopped early without a message: the module's driver list does not end with a ROM or FLASH entry";
    const CliRun table = runCli({"status", "--simulate", scenario, "--check"});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.out, "");
    EXPECT_NE(table.err.find("ferrowynd-cli: " + why + "\n"), std::string::npos) << table.err;

    const CliRun json = runCli({"status", "--simulate", scenario, "--format", "json"});
    EXPECT_EQ(json.status, 1);
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_EQ(doc["error"], why);
    EXPECT_TRUE(doc["rows"].empty());

    const CliRun csv = runCli({"status", "--simulate", scenario, "--format", "csv"});
    EXPECT_EQ(csv.status, 1);
    const auto csvLines = lines(csv.out);
    ASSERT_EQ(csvLines.size(), 2u) << "a line that says how the survey ended, though it has no rows";
    EXPECT_EQ(csvColumns(csvLines[1], 2, 4), "false," + why);

    // Every way out says it: a module that cannot be opened, too.
    const CliRun dead = runCli({"status", "--simulate", "--address", "GPIB0::3::0", "--format", "json"});
    EXPECT_EQ(dead.status, 1);
    const auto deadDoc = nlohmann::json::parse(dead.out);
    EXPECT_EQ(deadDoc["complete"], false);
    EXPECT_EQ(deadDoc["error"].get<std::string>().rfind("I/O error: ", 0), 0u) << deadDoc["error"];
}

// The cells are those the rows show, also where a text runs into the next cell or a configuration
// error's text fills two.
TEST(CliStatus, CsvCellsAreTheCellsTheRowsShow) {
    fs::path dir = fs::temp_directory_path() / "ferrowynd-cli-cells";
    fs::create_directories(dir);
    std::ofstream(dir / "cells.yaml") << R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 200, dlis: "200,1,4095,513,REG,A16,0,0,CNFG ERROR: WEIRDTEXTHERE"}
      - {laddr: 16, slot: 2, model: 517}
    drivers:
      ram:
        - {name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}
        - {name: QVERYLONGNAME1, instrument: "Q6440AVERYLONGINSTRUMENT", revision: A.1.00, size: 16384}
      flash:
        - {name: QDM05, instrument: Q6405A, revision: A.00.5, size: 38912}
)";
    CliRun table = runCli({"status", "--simulate", (dir / "cells.yaml").string()});
    CliRun csv = runCli({"status", "--simulate", (dir / "cells.yaml").string(), "--format", "csv"});
    fs::remove_all(dir);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(lines(table.out)[1], " 200  Q6411B       QSW11.DU      CNFG ERR WEIRDTEXTHER 24576");
    EXPECT_EQ(lines(table.out)[7], " ---  Q6440AVERYLO QVERYLONGNAME1A.1.00     RAM        ???? ");
    std::vector<std::string> cells;  // kind to size: the cells, not the module's columns nor the row
    for (const std::string& row : lines(csv.out)) cells.push_back(csvColumns(row, 8, 19));
    EXPECT_EQ(cells,
              (std::vector<std::string>{
                  "kind,laddr,instrument,driver,revision,xref_revision,driver_status,status,loaded,out_of_date,size",
                  "instrument,200,Q6411B,QSW11.DU,,A.02.01,CNFG ERR WEIRDTEXTHER,config-error,false,false,24576",
                  "instrument,16,Q6405A,QDM05.DU,A.00.5,A.01.04,,out-of-date,true,true,40964",
                  "unused-driver,,Q6411B,QSW11.DU,A.02.01,,RAM,unused,true,false,24576",
                  "unused-driver,,Q6440AVERYLO,QVERYLONGNAME,A.1.00,,RAM,unused,true,false,"}));
}

TEST(CliStatus, CheckExitsThreeOnlyWhenADriverNeedsAttention) {
    EXPECT_EQ(runCli({"status", "--simulate", "--check"}).status, 3);

    fs::path dir = fs::temp_directory_path() / "ferrowynd-cli-check";
    fs::create_directories(dir);
    std::ofstream(dir / "good.yaml") << R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 8, slot: 1, model: 513}
    drivers:
      ram: [{name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}]
      rom: [{name: QTR61, instrument: Q6461A, revision: A.02.00, size: 8192}]
)";
    CliRun r = runCli({"status", "--simulate", (dir / "good.yaml").string(), "--check"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    fs::remove_all(dir);
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int status;
};

class CliExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExit, Status) {
    CliRun r = runCli(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    if (r.status == 2) {
        EXPECT_NE(r.err.find("ferrowynd-cli: "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExit,
    ::testing::Values(
        ExitCase{"Version", {"--version"}, 0}, ExitCase{"Help", {"--help"}, 0},
        ExitCase{"CommandHelp", {"download", "--help"}, 0}, ExitCase{"NoCommand", {}, 2},
        ExitCase{"UnknownCommand", {"frobnicate"}, 2}, ExitCase{"UnknownOption", {"status", "--frob"}, 2},
        ExitCase{"BadFormat", {"status", "--format", "xml"}, 2}, ExitCase{"MissingValue", {"status", "--address"}, 2},
        ExitCase{"MissingScenario", {"status", "--scenario", "/nonexistent/scenario.yaml"}, 1},
        ExitCase{"MissingScenarioAfterSimulateIsAnArgument", {"status", "--simulate", "/nonexistent/scenario.yaml"}, 2},
        ExitCase{"BadDestination", {"download", "x.du", "--to", "disk"}, 2},
        ExitCase{"NoFiles", {"download", "--to", "ram"}, 2},
        ExitCase{"BadInvalidExpression", {"find", "GPIB[0-9", "--simulate"}, 2},
        ExitCase{"AddressNobodyAnswers", {"status", "--simulate", "--address", "GPIB0::3::0"}, 1},
        ExitCase{"MalformedAddress", {"status", "--simulate", "--address", "GPIB0::nine"}, 1},
        ExitCase{"EmptyAddress", {"status", "--simulate", "--address", ""}, 2},
        ExitCase{"BlankAddress", {"download", "x.du", "--to", "ram", "--simulate", "--address", " \t "}, 2},
        ExitCase{"UnreadableDriverFile", {"download", "/nonexistent/x.du", "--to", "ram", "--simulate", "--yes"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

constexpr const char* kSimulatedNote =
    "ferrowynd-cli: the mainframe is simulated (--simulate); no real hardware is used\n";

TEST(CliSimulate, SaysOnceThatTheMainframeIsSimulated) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", "--simulate"}, {"find", "--simulate"}, {"find", "GPIB?*", "--simulate"}}) {
        CliRun r = runCli(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(count(r.err, kSimulatedNote), 1u) << r.err;
    }
    // The cross-reference needs no module: nothing is simulated that the user asked for.
    EXPECT_EQ(count(runCli({"xref"}).err, "simulated"), 0u);
}

// --simulate takes the next argument as its scenario only when that names a file: find's expression
// stays an expression. --scenario FILE and --simulate=FILE name one whatever follows; -- ends the options.
TEST(CliSimulate, TakesAScenarioOnlyWhereOneIsMeant) {
    test::ScratchDir dir;
    const std::string scenario = test::writeScenarioWith(dir.path() + "/one.yaml", "address: GPIB0::10::0::INSTR",
                                                         "address: GPIB0::11::0::INSTR");
    CliRun found = runCli({"find", "--simulate", "GPIB?*INSTR"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("GPIB0::9::0::INSTR\n"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("GPIB0::10::0::INSTR\n"), std::string::npos) << "the built-in scenario";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"find", "--simulate", scenario, "GPIB?*INSTR"},
          {"find", "--scenario", scenario, "GPIB?*INSTR"},
          {"find", "--simulate=" + scenario, "GPIB?*INSTR"},
          {"find", "--simulate", scenario, "--", "GPIB?*INSTR"}}) {
        CliRun r = runCli(args);
        EXPECT_EQ(r.status, 0) << args[2] << r.err;
        EXPECT_NE(r.out.find("GPIB0::11::0::INSTR\n"), std::string::npos) << args[1] << r.out;
        EXPECT_EQ(r.out.find("GPIB0::10::0::INSTR\n"), std::string::npos) << args[1] << r.out;
    }

    // After --, an argument that looks like an option is an argument.
    CliRun dashed = runCli({"download", "--to", "ram", "--simulate", "--yes", "--", "--no-such.du"});
    EXPECT_EQ(dashed.status, 1);
    EXPECT_NE(dashed.err.find("--no-such.du"), std::string::npos) << dashed.err;

    CliRun typo = runCli({"status", "--simulate", "/nonexistent/scenario.yaml"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_NE(typo.err.find("unexpected argument /nonexistent/scenario.yaml (no scenario file of that name; name one "
                            "with --scenario FILE)"),
              std::string::npos)
        << typo.err;
}

// A search that could not look says why: without a GPIB library the buses cannot be searched.
TEST(CliFind, WithoutAGpibLibrarySaysSo) {
    os::SharedLibrary system;
    std::string why;
    if (system.load(visa::kSystemGpibLibrary, &why)) GTEST_SKIP() << "this machine has a GPIB library";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"find", "--visa-library", "builtin"},
                                                 {"find", "GPIB?*", "--visa-library", "builtin"}}) {
        CliRun r = runCli(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("ferrowynd-cli: cannot search the GPIB buses: no GPIB library could be loaded ("),
                  std::string::npos)
            << r.err;
    }
}

// The window's box asks whether "the above address" is right; the console names it, with the status.
struct FailedAtCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;
};

class CliFailedAt : public ::testing::TestWithParam<FailedAtCase> {};

TEST_P(CliFailedAt, NamesTheAddressAndTheStatus) {
    ScratchDir dir;
    const std::string scenario = dir.write("timeout.yaml", R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    faults:
      - {on: "*IDN?", kind: timeout}
)");
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args)
        if (a == "TIMEOUT_SCENARIO") a = scenario;
    CliRun r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.err, GetParam().line + "\n"), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailedAt,
    ::testing::Values(
        FailedAtCase{"NobodyThere",
                     {"status", "--simulate", "--address", "GPIB0::3::0"},
                     "ferrowynd-cli: failed at GPIB0::3::0: VI_ERROR_RSRC_NFOUND: Insufficient location information or "
                     "the device or resource is not present in the system."},
        FailedAtCase{"Malformed",
                     {"status", "--simulate", "--address", "GPIB0::nine"},
                     "ferrowynd-cli: failed at GPIB0::nine: VI_ERROR_INV_RSRC_NAME: Invalid resource reference "
                     "specified. Parsing error."},
        FailedAtCase{"NoReply",
                     {"status", "--simulate", "TIMEOUT_SCENARIO"},
                     "ferrowynd-cli: failed at GPIB0::9::0: VI_ERROR_TMO: Timeout expired before operation completed."},
        FailedAtCase{"DownloadToNobody",
                     {"download", std::string(FERROWYND_BIN_DIR) + "/drivers/QPS40.du", "--to", "ram", "--simulate",
                      "--yes", "--address", "GPIB0::3::0"},
                     "ferrowynd-cli: failed at GPIB0::3::0: VI_ERROR_RSRC_NFOUND: Insufficient location information or "
                     "the device or resource is not present in the system."},
        FailedAtCase{"NotACommandModule",
                     {"status", "--simulate", "--address", "GPIB0::9::1"},
                     "ferrowynd-cli: failed at GPIB0::9::1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliFind, ListsTheCommandModulesTheAddressWindowOffers) {
    CliRun r = runCli({"find", "--simulate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"GPIB0::9::0::INSTR", "GPIB0::10::0::INSTR"}));

    CliRun all = runCli({"find", "GPIB?*", "--simulate"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(lines(all.out).size(), 4u);
}

TEST(CliXref, PrintsTheStepTwoLines) {
    CliRun r = runCli({"xref"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto l = lines(r.out);
    ASSERT_GE(l.size(), 30u);
    EXPECT_EQ(l[0].substr(0, 7), "Q6411B ");

    // The typed formats carry each line's fields as the cross-reference gives them, beside the line.
    const auto doc = nlohmann::json::parse(runCli({"xref", "--format", "json"}).out);
    ASSERT_EQ(doc.size(), l.size());
    EXPECT_EQ(doc[0], (nlohmann::json{{"instrument", "Q6411B 64-Channel Relay Switch"},
                                      {"driver", "QSW11.DU"},
                                      {"revision", "A.02.01"},
                                      {"size", "24576"},
                                      {"line", l[0]}}));
    const auto csv = lines(runCli({"xref", "--format", "csv"}).out);
    ASSERT_EQ(csv.size(), l.size() + 1);
    EXPECT_EQ(csv[1], "Q6411B 64-Channel Relay Switch,QSW11.DU,A.02.01,24576");
}

// query and write: one command by hand, with the reply's control bytes escaped unless --raw.
TEST(CliQuery, PrintsTheRepliesBytesEscapedOrRaw) {
    CliRun idn = runCli({"query", "*IDN?", "--simulate"});
    EXPECT_EQ(idn.status, 0) << idn.err;
    EXPECT_EQ(idn.out, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\\n\n");
    CliRun raw = runCli({"query", "*IDN?", "--simulate", "--raw"});
    EXPECT_EQ(raw.out, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_EQ(cli::escapedReply(std::string("a\\b\r\t\x01\x7F\xE9", 8)), "a\\\\b\\r\\t\\x01\\x7F\xE9");

    test::ScratchDir dir;
    const std::string transcriptPath = dir.path() + "/t.jsonl";
    CliRun write = runCli({"write", "DIAG:BOOT", "--simulate", "--transcript", transcriptPath});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.out, "");
    std::vector<std::string> writes;
    for (const auto& e : transcript(transcriptPath))
        if (e["dir"] == "write") writes.push_back(e["data"].get<std::string>());
    EXPECT_EQ(writes, std::vector<std::string>{"DIAG:BOOT"}) << "sent as given, with END";

    // A module that never answers: the time-out asked for, the status named, exit 1.
    const std::string deaf = test::writeScenarioWith(dir.path() + "/deaf.yaml", "    faults: []",
                                                     "    faults: [{on: \"*IDN?\", kind: timeout}]");
    CliRun silent = runCli({"query", "*IDN?", "--simulate", deaf, "--timeout", "500"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_NE(silent.err.find("ferrowynd-cli: reading from GPIB0::9::0 failed: VI_ERROR_TMO"), std::string::npos)
        << silent.err;
    EXPECT_EQ(runCli({"query"}).status, 2);
    EXPECT_EQ(runCli({"write", "*RST", "--raw", "--simulate"}).status, 2);
    EXPECT_EQ(runCli({"query", "*IDN?", "--timeout", "soon", "--simulate"}).status, 2);
}

class CliDownload : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ferrowynd-cli-" + std::to_string(os::processId()));
        fs::create_directories(dir);
        transcriptPath = (dir / "transcript.jsonl").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> writes() {
        std::vector<std::string> w;
        for (const auto& e : transcript(transcriptPath))
            if (e["dir"] == "write") w.push_back(e["data"].get<std::string>());
        return w;
    }
    fs::path dir;
    std::string transcriptPath;
    const std::string driver = std::string(FERROWYND_BIN_DIR) + "/drivers/QPS40.du";
};

TEST_F(CliDownload, RamDownloadWithYesReachesTheModuleExactly) {
    // The sequence alone: the check after it surveys the module again.
    CliRun r = runCli(
        {"download", driver, "--to", "ram", "--simulate", "--yes", "--no-verify", "--transcript", transcriptPath});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Driver Download Complete: "), std::string::npos) << r.err;

    std::ifstream f(driver, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto entries = transcript(transcriptPath);
    // The file goes out as one message of 1024-byte writes, END only on the last, all but its last byte.
    std::size_t first = 0;
    while (first < entries.size() &&
           !(entries[first]["dir"] == "write" && entries[first]["data"].get<std::string>() == file.substr(0, 1024)))
        ++first;
    ASSERT_LT(first, entries.size()) << "the driver file never went out";
    std::string message;
    std::size_t i = first;
    for (; i < entries.size(); ++i) {
        std::string data = entries[i]["data"];
        message += data;
        if (entries[i]["end"] == true) break;
        EXPECT_EQ(data.size(), 1024u);
    }
    EXPECT_EQ(message, file.substr(0, file.size() - 1));
    bool created = false;
    for (std::size_t k = 0; k < first; ++k)
        if (entries[k]["dir"] == "write" && entries[k]["data"].get<std::string>().rfind("diag:dram:cre ", 0) == 0)
            created = true;
    EXPECT_TRUE(created);
    EXPECT_EQ(writes().back(), "DIAG:BOOT");
    // Every session the command opened on the module, it closed.
    int open = 0;
    for (const auto& e : entries) {
        if (e["dir"] == "open") ++open;
        if (e["dir"] == "close") {
            EXPECT_GE(--open, 0);
        }
    }
    EXPECT_EQ(open, 0);
    EXPECT_EQ(entries.front()["dir"], "open");
    EXPECT_EQ(entries.back(), nlohmann::json::parse(R"({"dir":"close","address":"GPIB0::9::0::INSTR"})"));
}

TEST_F(CliDownload, WithoutATerminalItNeedsYesAndWritesNothing) {
    CliRun r = runCli({"download", driver, "--to", "ram", "--simulate", "--transcript", transcriptPath});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    for (const std::string& w : writes()) {
        EXPECT_EQ(w.find("DIAG:DRIV:LOAD"), std::string::npos);
        EXPECT_NE(w.rfind("diag:dram:cre ", 0), 0u) << w;
        EXPECT_NE(w, "DIAG:BOOT");
    }
}

TEST_F(CliDownload, ABlankAddressSendsNothing) {
    CliRun r = runCli(
        {"download", driver, "--to", "ram", "--simulate", "--yes", "--address", "", "--transcript", transcriptPath});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ferrowynd-cli: --address needs a VISA address\n"), std::string::npos) << r.err;
    EXPECT_TRUE(writes().empty());
}

// Without a terminal --yes answers the questions; a download that raises none needs no --yes.
TEST_F(CliDownload, WithoutATerminalADownloadThatAsksNothingRunsToItsEnd) {
    const std::string scenario = (dir / "empty.yaml").string();
    std::ofstream(scenario) << R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02"
    drivers:
      rom: [{name: QDG50, instrument: Q6450A, revision: A.01.00, size: 12288}]
)";
    CliRun r = runCli(
        {"download", driver, "--to", "ram", "--simulate", scenario, "--no-verify", "--transcript", transcriptPath});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(writes().back(), "DIAG:BOOT");
}

// The built-in scenario with a text of its first mainframe replaced.
std::string scenarioWith(const fs::path& dir, const std::string& from, const std::string& to) {
    return writeScenarioWith((dir / "scenario.yaml").string(), from, to);
}

// A module that keeps answering as at Run, whatever its switch: the loader never comes up.
std::string loaderNeverComes(const fs::path& dir) {
    return scenarioWith(dir, "    replies: {}",
                        "    replies: {\"*IDN?\": \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\\n\"}");
}

// Without a terminal the loader prompt is a wait for the module: printed once, then a line at most
// every ten seconds until the wait gives up.
TEST_F(CliDownload, WithoutATerminalTheLoaderPromptIsPrintedOnce) {
    const std::string flashDriver = std::string(FERROWYND_BIN_DIR) + "/drivers/QDM05_FLASH.du";
    CliRun r = runCli({"download", flashDriver, "--to", "flash", "--simulate", loaderNeverComes(dir), "--yes",
                       "--transcript", transcriptPath});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.err, "Ready For Flash Download, Set Load Switch ON: "), 1u) << r.err;
    const std::size_t notes = count(r.err, "ferrowynd-cli: still waiting, ");
    EXPECT_GE(notes, 1u);
    EXPECT_LE(notes, 12u);
    EXPECT_NE(r.err.find("ferrowynd-cli: gave up waiting after 120 seconds\n"), std::string::npos) << r.err;
    // Meanwhile the module was asked again and again, and nothing was changed on it.
    std::size_t asked = 0;
    for (const std::string& w : writes()) {
        if (w == "*IDN?") ++asked;
        EXPECT_NE(w.rfind("diag:from:cre ", 0), 0u) << w;
    }
    EXPECT_GT(asked, 10u);
}

// The simulated mainframe has no switch or power button within the console's reach: where a box asks
// for them, the console works the simulated panel and says so, and the download goes through.
TEST_F(CliDownload, OnTheSimulatedMainframeTheConsoleWorksTheSwitchAndThePower) {
    const std::string prefix = "ferrowynd-cli: simulated mainframe: ";
    {
        SCOPED_TRACE("Flash");
        CliRun r = runCli({"download", std::string(FERROWYND_BIN_DIR) + "/drivers/QDM05_FLASH.du", "--to", "flash",
                           "--simulate", "--yes", "--transcript", transcriptPath});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Wait until 'Ready' light on Command Module becomes steady, and then press OK.\n" +
                             prefix + "the Run/Load switch is set to Load\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Turn mainframe power OFF and then back ON to reset Q6706.\n" + prefix +
                             "the Run/Load switch is set to Run and the power cycled\n"
                             "ferrowynd-cli: the simulated mainframe lasts only as long as this run; a new --simulate "
                             "run starts again from its scenario\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("check them then with"), std::string::npos);
        // After the power cycle the module is surveyed again and holds the Flash driver sent.
        EXPECT_EQ(r.out, "verified: the module's Flash ROM holds every driver sent, at its revision\n");
        const std::vector<std::string> w = writes();
        const auto installed = std::find(w.begin(), w.end(), "DIAG:DRIV:INST");
        ASSERT_NE(installed, w.end());
        EXPECT_NE(std::find(installed, w.end(), "DIAG:DRIV:LIST?"), w.end()) << "surveyed after the install";
    }
    {
        SCOPED_TRACE("switch at Load before a RAM download");
        fs::remove(transcriptPath);
        CliRun r = runCli({"download", driver, "--to", "ram", "--simulate",
                           scenarioWith(dir, "    switch: run", "    switch: load"), "--yes", "--no-verify",
                           "--transcript", transcriptPath});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.err, "Load/Run Switch Wrong Position At This Time: "), 1u) << r.err;
        EXPECT_NE(r.err.find(prefix + "the Run/Load switch is set to Run\n"), std::string::npos) << r.err;
        EXPECT_EQ(writes().back(), "DIAG:BOOT");
    }
}

TEST_F(CliDownload, OnATerminalTheQuestionIsAskedAndACancelSaysNothingChanged) {
    CliRun cancelled = runCli({"download", driver, "--to", "ram", "--simulate"}, "c\n", true);
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_NE(cancelled.err.find("Continue? [o]k / [c]ancel: ferrowynd-cli: cancelled; nothing was changed on the "
                                 "module\n"),
              std::string::npos)
        << cancelled.err;

    // The loader prompt waits for the user at the module, and can be cancelled too.
    const std::string flashDriver = std::string(FERROWYND_BIN_DIR) + "/drivers/QDM05_FLASH.du";
    CliRun atLoader = runCli({"download", flashDriver, "--to", "flash", "--simulate", "--transcript", transcriptPath},
                             "o\nc\n", true);
    EXPECT_EQ(atLoader.status, 1);
    EXPECT_NE(atLoader.err.find("[press Enter when done, or c and Enter to cancel] ferrowynd-cli: cancelled; nothing "
                                "was changed on the module\n"),
              std::string::npos)
        << atLoader.err;
    for (const std::string& w : writes()) EXPECT_EQ(w.back(), '?') << w;
}

// On a terminal the bar is rewritten in place; a file's bar ends full and on its own line, and nothing
// else is written onto the bar's line.
TEST_F(CliDownload, OnATerminalTheBarEndsFullAndOnItsOwnLine) {
    CliRun r = runCli({"download", driver, "--to", "ram", "--simulate", "--no-verify"}, "o\no\no\n", true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sent = std::to_string(fs::file_size(driver) - 1);  // all but the last byte
    const std::string full = "[" + std::string(30, '#') + "] Have downloaded  " + sent + " bytes of the  " + sent +
                             " bytes in the driver.\n";
    EXPECT_NE(r.err.find("\r\033[K" + full), std::string::npos) << r.err;
    // Every bar that was drawn is overdrawn by the next one (\r) or ended by its full line.
    for (std::size_t p = r.err.find("] Have downloaded"); p != std::string::npos;
         p = r.err.find("] Have downloaded", p + 1)) {
        const std::size_t end = r.err.find_first_of("\r\n", p);
        ASSERT_NE(end, std::string::npos);
        if (r.err[end] == '\n') {
            EXPECT_EQ(r.err.compare(end - full.size() + 1, full.size(), full), 0) << r.err;
        }
    }
}

// On a terminal the module's restarts count down on the progress line, once a second, and the count
// goes when the restart is over.
TEST_F(CliDownload, OnATerminalTheRestartCountsDown) {
    CliRun r = runCli({"download", driver, "--to", "ram", "--simulate", "--no-verify"}, "o\n", true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dash = "\u2014";
    std::size_t at = r.err.find("Rebooting .... back in  40 seconds.\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    for (int left = 39; left >= 1; --left) {
        const std::string note = "\r\033[KModule restarting " + dash + " " + std::to_string(left) + " s left";
        const std::size_t next = r.err.find(note, at);
        ASSERT_NE(next, std::string::npos) << left << " s left: " << r.err.substr(at, 400);
        at = next;
    }
    // Then the count is wiped and the download goes on on a clean line.
    EXPECT_NE(r.err.find("s left\r\033[K", at), std::string::npos);
}

// Every listed file is checked before the module is opened and before any question: a wrong file is
// told at once, on a terminal too, with nothing asked and nothing sent.
TEST_F(CliDownload, AWrongFileIsToldBeforeTheModuleIsAsked) {
    const std::string missing = (dir / "missing.du").string();
    const std::string flashDriver = std::string(FERROWYND_BIN_DIR) + "/drivers/QDM05_FLASH.du";
    struct Case {
        std::vector<std::string> files;
        const char* to;
        const char* says;
    };
    for (const Case& c : {Case{{driver, missing}, "ram", "File Open or Read Error: "},
                          Case{{driver, flashDriver}, "ram", "Download Location Error: "}}) {
        std::vector<std::string> args{"download"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        for (const char* a : {"--to", c.to, "--simulate", "--transcript"}) args.push_back(a);
        args.push_back(transcriptPath);
        fs::remove(transcriptPath);
        CliRun r = runCli(args, "o\no\no\n", true);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Continue?"), std::string::npos) << "nothing asked: " << r.err;
        EXPECT_TRUE(writes().empty()) << "the module was not even asked who it is";
    }
}

TEST(InterruptPolicy, StopsAtOnceUntilTheModuleChangesThenWarnsFirst) {
    using Action = cli::InterruptPolicy::Action;
    cli::InterruptPolicy untouched;
    EXPECT_EQ(untouched.onInterrupt(false), Action::StopNow);
    EXPECT_EQ(untouched.onInterrupt(false), Action::StopNow);

    cli::InterruptPolicy changed;
    EXPECT_EQ(changed.onInterrupt(true), Action::WarnAndGoOn);
    EXPECT_EQ(changed.onInterrupt(true), Action::WarnAndStop);
    EXPECT_EQ(changed.onInterrupt(true), Action::WarnAndStop);
}

// The program as a child process: POSIX only; the Windows program's runs are scripted under Wine.
#ifndef _WIN32

// The real program in a child process; its standard error and transcript go to files the test reads.
class CliChild {
public:
    // scenario: the simulated mainframes' scenario file; empty for the built-in one.
    CliChild(const std::vector<std::string>& args, const fs::path& dir, const std::string& scenario = {})
        : errPath_((dir / "stderr.txt").string()), transcriptPath_((dir / "transcript.jsonl").string()) {
        std::vector<std::string> argv = {FERROWYND_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--simulate");
        if (!scenario.empty()) argv.push_back(scenario);
        argv.insert(argv.end(), {"--yes", "--transcript", transcriptPath_});
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        const std::string outPath = (dir / "stdout.txt").string();
        // Everything the child needs is made before the fork: it only redirects and executes.
        pid_ = ::fork();
        if (pid_ == 0) {
            // As from a shell, with no terminal: Ctrl-C in its default state, standard input empty.
            std::signal(SIGINT, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
    }
    ~CliChild() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Waits until the file holds text; false when the program ended first or a minute went by.
    bool waitFor(const std::string& path, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (contents(path).find(text) != std::string::npos) return true;
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = st;
                return contents(path).find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    // The exit status as a shell reports it: 128 + the signal for a program a signal ended.
    int shellStatus() {
        if (status_ < 0) ::waitpid(pid_, &status_, 0);
        return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : WEXITSTATUS(status_);
    }
    std::string err() const { return contents(errPath_); }
    const std::string& errPath() const { return errPath_; }
    const std::string& transcriptPath() const { return transcriptPath_; }

    static std::string contents(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

private:
    std::string errPath_;
    std::string transcriptPath_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Ctrl-C on the real program, while it waits: before the module's driver memory is touched (the
// Flash loader prompt) it stops at once; during the restart wait after the memory was re-created
// the first one warns and the download goes on, the second one stops.
TEST(CliInterrupt, CtrlCStopsAtOnceUntilTheModuleChangesThenWarnsFirst) {
    ScratchDir dir;
    const std::string drivers = std::string(FERROWYND_BIN_DIR) + "/drivers/";
    {
        fs::create_directories(dir.path() + "/before");
        CliChild child({"download", drivers + "QDM05_FLASH.du", "--to", "flash"}, dir.path() + "/before",
                       loaderNeverComes(dir.path()));
        ASSERT_TRUE(child.waitFor(child.errPath(), "Ready For Flash Download, Set Load Switch ON: ")) << child.err();
        child.interrupt();
        EXPECT_EQ(child.shellStatus(), 130);
        EXPECT_EQ(child.err().find("ferrowynd-cli: stop"), std::string::npos) << child.err();
        for (const auto& e : transcript(child.transcriptPath())) {
            if (e["dir"] != "write") continue;
            const std::string w = e["data"];
            EXPECT_NE(w.rfind("diag:from:cre ", 0), 0u);
            EXPECT_NE(w.rfind("diag:dram:cre ", 0), 0u);
            EXPECT_NE(w, "DIAG:BOOT");
        }
    }
    {
        fs::create_directories(dir.path() + "/after");
        CliChild child({"download", drivers + "QPS40.du", "--to", "ram"}, dir.path() + "/after");
        ASSERT_TRUE(child.waitFor(child.transcriptPath(), "\"DIAG:BOOT\"")) << child.err();
        child.interrupt();
        ASSERT_TRUE(child.waitFor(child.errPath(), cli::kInterruptGoesOn)) << child.err();
        child.interrupt();
        EXPECT_EQ(child.shellStatus(), 130);
        const std::string err = child.err();
        EXPECT_EQ(count(err, cli::kInterruptGoesOn), 1u) << err;
        EXPECT_EQ(count(err, cli::kInterruptStops), 1u) << err;
        EXPECT_LT(err.find(cli::kInterruptGoesOn), err.find(cli::kInterruptStops));
        // Stopped inside the restart wait: the memory was re-created, no driver was sent.
        std::vector<std::string> writes;
        for (const auto& e : transcript(child.transcriptPath()))
            if (e["dir"] == "write") writes.push_back(e["data"]);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "DIAG:BOOT");
    }
}

// The program copied alone into an empty folder with dnames.txt beside it.
TEST(CliAlone, RunsFromAnEmptyFolderWithDnamesBesideIt) {
    fs::path dir = fs::temp_directory_path() / ("ferrowynd-cli-alone-" + std::to_string(os::processId()));
    fs::create_directories(dir);
    fs::copy_file(FERROWYND_CLI_PATH, dir / "ferrowynd-cli");
    fs::copy_file(std::string(FERROWYND_BIN_DIR) + "/dnames.txt", dir / "dnames.txt");
    std::string cmd = "cd / && " + (dir / "ferrowynd-cli").string() + " status --simulate --format csv </dev/null >" +
                      (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    std::ifstream f(dir / "out.txt");
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first.rfind("address,identity,", 0), 0u) << first;
    fs::remove_all(dir);
}

#endif

}  // namespace
}  // namespace ferrowynd::test
