// ferrowynd-cli audit: every station surveyed in a session of its own, in process and over VXI-11; a
// dead station ends with its own error while the others report; --check; the report's formats.
#include "cli_run.h"

#include "cli/audit_report.h"
#include "core/driver_image.h"
#include "support/serve_process.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace ferrowynd::test {
namespace {

using nlohmann::json;

// GPIB0::9::0 up to date; GPIB0::10::0 with an out-of-date driver and a missing one; GPIB0::11::0 up
// to date behind an identity full of markup and a byte above 0x7F; GPIB0::13::0 with a driver list
// that ends in no ROM or Flash entry, where the survey stops without a box.
constexpr const char* kScenario = R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 0, model: 6706, class: MSG}
      - {laddr: 8, slot: 1, model: 513}
    drivers:
      ram: [{name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}]
      rom: [{name: QDG50, instrument: Q6450A, revision: A.01.00}]
  - address: GPIB0::10::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 16, slot: 2, model: 517}
      - {laddr: 40, slot: 5, model: 525, config_error: 3}
    drivers:
      rom: [{name: QDG50, instrument: Q6450A, revision: A.01.00}]
      flash: [{name: QDM05, instrument: Q6405A, revision: A.01.02, size: 38912}]
  - address: GPIB0::11::0::INSTR
    idn: "<script>alert(1)</script>,Q6706B,0,A&B\xE9"
    devices:
      - {laddr: 8, slot: 1, model: 513}
    drivers:
      ram: [{name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}]
      rom: [{name: QDG50, instrument: Q6450A, revision: A.01.00}]
  - address: GPIB0::13::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 8, slot: 1, model: 513}
    drivers:
      ram: [{name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}]
)";

struct Files {
    ScratchDir dir;
    std::string scenario = dir.write("scenario.yaml", kScenario);
    std::string inventory(const std::string& text) const { return dir.write("inventory.yaml", text); }
};

// The four stations in process: ok, drift, ok with a hostile identity and name, and nobody at the last.
constexpr const char* kFourStations = R"(stations:
  - {name: bench-ok, address: "GPIB0::9::0"}
  - {name: bench-drift, address: "GPIB0::10::0"}
  - {name: "bench <b>&", address: "GPIB0::11::0"}
  - {name: bench-dead, address: "GPIB0::12::0"}
)";

CliRun audit(const Files& f, const std::string& inventory, std::vector<std::string> more, bool terminal = false) {
    std::vector<std::string> args{"audit", "--inventory", f.inventory(inventory), "--simulate", f.scenario};
    args.insert(args.end(), more.begin(), more.end());
    return runCli(args, "", terminal);
}

// Collects the status of rows whose kind is "instrument", in row order, and skips every other kind
// of row. A station with no rows, such as an unreachable one, gives an empty vector; at() throws
// if "rows" is absent.
std::vector<std::string> statusWords(const json& station) {
    std::vector<std::string> words;
    for (const json& row : station.at("rows"))
        if (row.at("kind") == "instrument") words.push_back(row.at("status").get<std::string>());
    return words;
}

// Reads in binary so that each byte of the report comes back unchanged. A file that cannot be
// opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// --jobs 3 lets the four stations finish in any order, yet "stations" must still follow the
// inventory. The exit status is 1 because bench-dead is unreachable and --check is not given.
TEST(AuditSimulated, JsonKeepsInventoryOrderAndGivesEachStationItsOwnStateAndError) {
    Files f;
    const CliRun r = audit(f, kFourStations, {"--format", "json", "--jobs", "3"});
    EXPECT_EQ(r.status, 1) << "a station was unreachable\n" << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc.at("format_version"), 2);
    const json& st = doc.at("stations");
    ASSERT_EQ(st.size(), 4u);

    // An error is expected to be null exactly when the state is not "unreachable", so a surveyed
    // station never carries an error.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"bench-ok", "ok"}, {"bench-drift", "drift"}, {"bench <b>&", "ok"}, {"bench-dead", "unreachable"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(st[i].at("name"), expected[i].first);
        EXPECT_EQ(st[i].at("state"), expected[i].second) << expected[i].first;
        EXPECT_EQ(st[i].at("error").is_null(), expected[i].second != "unreachable") << st[i].at("error");
    }
    EXPECT_EQ(st[0].at("address"), "GPIB0::9::0");
    EXPECT_EQ(st[0].at("identity"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00");
    EXPECT_EQ(statusWords(st[0]), std::vector<std::string>{"ok"});
    EXPECT_TRUE(st[0].at("memory").at("ram").at("used").is_number_integer());
    // The scenario lists laddr 0 first, but the first row is the module at laddr 8.
    EXPECT_EQ(st[0].at("rows")[0].at("laddr"), 8);

    // Compared as a set so that the order of the two findings does not matter. In the table test,
    // laddr 16 gives the out-of-date row and the other module gives the missing driver.
    const std::vector<std::string> drift = statusWords(st[1]);
    EXPECT_EQ(std::set<std::string>(drift.begin(), drift.end()),
              (std::set<std::string>{"out-of-date", "missing-driver"}));
    // JSON keeps the identity's markup as it is; the byte above 0x7F is read back as the code
    // point the assertion names.
    EXPECT_EQ(st[2].at("identity"), "<script>alert(1)</script>,Q6706B,0,A&B\u00e9");

    EXPECT_TRUE(st[3].at("identity").is_null());
    EXPECT_TRUE(st[3].at("rows").empty());
    // GPIB0::12::0 is not in the scenario, so opening it fails. The error keeps the full message
    // box: its first line, then a line naming the address and the VISA status.
    const std::string error = st[3].at("error");
    EXPECT_EQ(error.rfind("I/O error: Instrument failed to open.\n", 0), 0u) << error;
    EXPECT_NE(error.find("\nfailed at GPIB0::12::0: VI_ERROR_RSRC_NFOUND"), std::string::npos) << error;

    // The sessions' boxes went into their stations' errors: standard error has only the progress lines.
    std::vector<std::string> err = lines(r.err);
    ASSERT_FALSE(err.empty());
    // The first line is always the simulation notice. The per-station lines come in completion
    // order, so they are sorted before being compared.
    EXPECT_EQ(err[0], "ferrowynd-cli: the mainframes are simulated (--simulate); no real hardware is used");
    err.erase(err.begin());
    std::sort(err.begin(), err.end());
    EXPECT_EQ(err, (std::vector<std::string>{"station bench <b>&: ok", "station bench-dead: unreachable",
                                             "station bench-drift: drift", "station bench-ok: ok"}));
}

// GPIB0::13::0 has only a RAM driver, so the survey ends without a message box. It still counts as
// unreachable: exit 1, complete false, and an error made by the audit itself. A bare address line
// is a valid inventory entry.
TEST(AuditSimulated, ASurveyThatStopsWithoutABoxIsNotOk) {
    Files f;
    const CliRun r = audit(f, "GPIB0::13::0\n", {"--format", "json"});
    EXPECT_EQ(r.status, 1);
    const json station = json::parse(r.out).at("stations").at(0);
    EXPECT_EQ(station.at("state"), "unreachable");
    EXPECT_EQ(station.at("error"),
              "the survey stopped early without a message: the module's driver list does not end with a ROM or FLASH "
              "entry");
    EXPECT_EQ(station.at("complete"), false);
}

TEST(AuditSimulated, TableShowsEachStationsRowsAsStatusPrintsThem) {
    Files f;
    // This uses the default table format, and the exit is 0 because drift alone fails the run only
    // with --check.
    const CliRun r = audit(f, "GPIB0::9::0\nGPIB0::10::0\n", {});
    ASSERT_EQ(r.status, 0) << r.err;
    // At a glance: how the stations stand, when, and judged by which dnames.txt.
    const std::vector<std::string> head = lines(r.out);
    ASSERT_GE(head.size(), 2u);
    EXPECT_EQ(head[0], "2 stations: 1 ok, 1 drift, 0 unreachable");
    // The header line gives the run time and then the dnames.txt it judged by, with that file's
    // path and hash.
    EXPECT_EQ(head[1].rfind("ran at 20", 0), 0u) << head[1];
    // FERROWYND_BIN_DIR is where the built binaries sit; dnames.txt is expected beside them.
    EXPECT_NE(head[1].find(", judged by dnames.txt " + std::string(FERROWYND_BIN_DIR) + "/dnames.txt (sha256 "),
              std::string::npos)
        << head[1];
    const json doc = json::parse(audit(f, "GPIB0::9::0\nGPIB0::10::0\n", {"--format", "json"}).out);
    EXPECT_EQ(doc.at("summary"), (json{{"stations", 2}, {"ok", 1}, {"drift", 1}, {"unreachable", 0}}));
    // ran_at must be exactly 20 characters, and the hash 64 hex digits (a SHA-256 of 32 bytes).
    EXPECT_EQ(doc.at("ran_at").get<std::string>().size(), 20u);
    EXPECT_EQ(doc.at("dnames").at("sha256").get<std::string>().size(), 64u);
    // Each station's block in the table must hold "status" output for the same address unchanged,
    // after a header that names the station by its address (a bare-address inventory gives no
    // other name) and an identity line.
    for (const std::string address : {"GPIB0::9::0", "GPIB0::10::0"}) {
        const CliRun status = runCli({"status", "--simulate", f.scenario, "--address", address});
        ASSERT_FALSE(status.out.empty());
        const std::string word = address == "GPIB0::9::0" ? "ok" : "drift";
        EXPECT_NE(r.out.find("== station " + address + ": " + word +
                             " ==\nidentity: TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n" + status.out),
                  std::string::npos)
            << r.out;
    }
    std::vector<std::string> attention;
    for (const std::string& l : lines(r.out))
        if (l.rfind("needs attention: ", 0) == 0) attention.push_back(l);
    ASSERT_EQ(attention.size(), 2u) << r.out;
    EXPECT_NE(attention[0].find("16 Q6405A QDM05.DU: out-of-date"), std::string::npos) << attention[0];
    EXPECT_NE(attention[1].find("missing-driver"), std::string::npos) << attention[1];
}

// The fields of a csv line; a quoted field may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvRecords(const std::string& text) {
    // Starts with one record holding one empty field, so text with no comma or newline still gives
    // one field.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote counts as a literal only inside quotes; outside, the two quotes toggle
        // twice and leave an empty field.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            records.back().back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            records.back().emplace_back();
        } else if (!quoted && c == '\n') {
            // A newline as the last character opens no record, so a trailing line end adds no
            // empty record.
            if (i + 1 < text.size()) records.emplace_back(1);
        } else {
            records.back().back() += c;
        }
    }
    return records;
}

TEST(AuditSimulated, CsvGivesEveryRowItsStationAndAnUnreachableStationOneLine) {
    Files f;
    // The exit status is not checked here; only the shape of the CSV is.
    const CliRun r = audit(f, kFourStations, {"--format", "csv"});
    const auto records = csvRecords(r.out);
    ASSERT_GE(records.size(), 2u);
    const std::vector<std::string>& header = records[0];
    ASSERT_GE(header.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 5),
              (std::vector<std::string>{"station", "state", "error", "address", "identity"}));
    std::map<std::string, int> perStation;
    for (std::size_t i = 1; i < records.size(); ++i) {
        // Every line must have as many fields as the header, including the line of a station with
        // no rows.
        ASSERT_EQ(records[i].size(), header.size()) << "line " << i;
        ++perStation[records[i][0]];
    }
    // As many lines as the json has rows; one for a station without any.
    std::map<std::string, int> rows;
    const json doc = json::parse(audit(f, kFourStations, {"--format", "json"}).out);
    for (const json& station : doc.at("stations"))
        rows[station.at("name")] = std::max<int>(1, static_cast<int>(station.at("rows").size()));
    EXPECT_EQ(perStation, rows);
    EXPECT_EQ(rows.at("bench-dead"), 1);
    // The last line belongs to bench-dead because the stations keep inventory order and it comes
    // last.
    const auto& dead = records.back();
    EXPECT_EQ(dead[1], "unreachable");
    EXPECT_EQ(dead[2].rfind("I/O error: Instrument failed to open.\n", 0), 0u) << dead[2];
    EXPECT_EQ(dead[3], "GPIB0::12::0");
    EXPECT_EQ(dead[4], "") << "no identity";
    EXPECT_EQ(dead[5], "false") << "the survey did not complete";
    EXPECT_EQ(dead[6].rfind("I/O error: Instrument failed to open.", 0), 0u) << dead[6];
    // All the per-row columns between the seventh field and the three trailing run fields are
    // empty for a station that was never surveyed.
    EXPECT_TRUE(std::all_of(dead.begin() + 7, dead.end() - 3, [](const std::string& s) { return s.empty(); }));
    // Every line says when the audit ran and which dnames.txt it judged by.
    EXPECT_EQ(std::vector<std::string>(header.end() - 3, header.end()),
              (std::vector<std::string>{"ran_at", "dnames_path", "dnames_sha256"}));
    EXPECT_EQ(dead[dead.size() - 2], std::string(FERROWYND_BIN_DIR) + "/dnames.txt");
    EXPECT_EQ(dead.back().size(), 64u);
}

// Tags open and close in order, void tags aside; every "&" starts a character reference; no outside asset.
::testing::AssertionResult wellFormedAndSelfContained(const std::string& html) {
    static const std::set<std::string> kVoid{"meta", "br"};
    std::vector<std::string> open;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '&') {
            const std::size_t semi = html.find(';', i);
            // A reference runs to the next ';', or is cut to 8 characters if there is none. The
            // check accepts only the five named forms or a six-character "&#x" form, that is,
            // exactly two hex digits.
            const std::string ref = html.substr(i, semi == std::string::npos ? 8 : semi - i + 1);
            static const std::set<std::string> kNamed{"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
            const bool hex = ref.size() == 6 && ref.rfind("&#x", 0) == 0;
            if (!kNamed.count(ref) && !hex) return ::testing::AssertionFailure() << "stray & at " << i << ": " << ref;
            continue;
        }
        if (html[i] != '<') continue;
        const std::size_t end = html.find('>', i);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "unclosed tag at " << i;
        // The tag text ends at the first '>', so any '<' left in the page's text would be read as
        // a tag and fail the check.
        const std::string tag = html.substr(i + 1, end - i - 1);
        i = end;
        if (tag.rfind("!DOCTYPE", 0) == 0) continue;
        const bool closing = !tag.empty() && tag[0] == '/';
        std::string name = tag.substr(closing ? 1 : 0);
        // The name ends at the first space, so "<td class=...>" counts as "td" when matching its
        // close.
        name = name.substr(0, name.find(' '));
        if (name == "script" || name == "link" || name == "img" || name == "iframe")
            return ::testing::AssertionFailure() << "<" << tag << "> in the report";
        if (tag.find("src=") != std::string::npos || tag.find("href=\"http") != std::string::npos)
            return ::testing::AssertionFailure() << "outside asset: <" << tag << ">";
        // Only meta and br are void, so they are never pushed; any other unclosed tag fails at the
        // end.
        if (kVoid.count(name)) continue;
        if (!closing) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return ::testing::AssertionFailure()
                   << "</" << name << "> closes " << (open.empty() ? "nothing" : open.back());
        } else {
            open.pop_back();
        }
    }
    if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> never closed";
    // The style is checked for url( and @import anywhere in the page, since an outside asset could
    // be loaded that way as well as by an attribute.
    if (html.find("url(") != std::string::npos || html.find("@import") != std::string::npos)
        return ::testing::AssertionFailure() << "the style loads something";
    return ::testing::AssertionSuccess();
}

TEST(AuditSimulated, HtmlIsOneWellFormedFileThatEscapesTheModulesText) {
    Files f;
    const std::string path = f.dir.path() + "/audit.html";
    // With --output, the report goes only to the file. The exit status still reflects the
    // unreachable station.
    const CliRun r = audit(f, kFourStations, {"--format", "html", "--output", path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << "the report went to the file";
    const std::string html = readFile(path);
    EXPECT_TRUE(wellFormedAndSelfContained(html));
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;,Q6706B,0,A&amp;B&#xE9;"), std::string::npos);
    EXPECT_NE(html.find("bench &lt;b&gt;&amp;"), std::string::npos);
    // Every byte of the page is below 0x80: text bytes at or above it reach the page only as
    // references or escapes.
    EXPECT_TRUE(std::all_of(html.begin(), html.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // The summary: one row per station with its state; then each station's rows fixed-pitch.
    for (const char* state : {"ok", "drift", "unreachable"})
        EXPECT_NE(html.find(std::string("<td class=\"") + state + "\">" + state + "</td>"), std::string::npos) << state;
    const CliRun status = runCli({"status", "--simulate", f.scenario, "--address", "GPIB0::10::0"});
    // The drift station's rows appear inside <pre> exactly as "status" prints them, compared
    // without any escaping.
    EXPECT_NE(html.find("<pre>" + status.out + "</pre>"), std::string::npos);
}

// A folder named in the inventory, as the audit names it: taken from the inventory's folder.
std::string inFolderOf(const Files& f, const std::string& name) {
    // The inventory file lives in the scratch directory, so a folder named in it resolves there.
    // Lexical normalisation makes this string equal to the path the audit reports.
    return (std::filesystem::path(f.dir.path()) / name).lexically_normal().string();
}

// A driver file of QSW11 (bench-ok runs A.02.01 in RAM) or another driver, at a revision.
std::string driverFile(const std::string& name, const std::string& instrument, const std::string& revision) {
    // Builds the contents of a RAM driver file of size 4096; the caller writes it under whatever
    // file name the case chooses.
    return core::makeDriverFile({name, instrument, revision, 4096}, core::DriverStore::Ram);
}

// A single station, bench-ok at GPIB0::9::0 with QSW11 loaded at A.02.01, is run against a
// different driver folder in each case, with --check.
TEST(AuditDriversFolder, ALoadedDriverOlderThanTheStationsFolderIsDriftOtherwiseTheFolderOnlyNotes) {
    // files maps a file name to a revision of QSW11, or to "other" for an unrelated QDM05 file.
    // findings lists each expected finding as "status driver folder_revision", with "-" standing
    // for a null revision.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // file name, revision of QSW11 or "other"
        const char* state;
        std::vector<std::string> findings;  // "status driver folder_revision"
    };
    // Only a folder revision newer than the loaded A.02.01 gives drift. An older or equal file
    // gives no finding. A folder without QSW11 adds a not-in-folder note but leaves the state ok.
    const std::vector<Case> cases{
        {"SameRevision", {{"QSW11.du", "A.02.01"}}, "ok", {}},
        // The newest of several files counts, whatever its name or letter case.
        {"NewerAmongSeveral",
         {{"qsw11-old.DU", "A.02.00"}, {"QSW11.du", "A.02.01"}, {"z.du", "A.02.03"}},
         "drift",
         {"out-of-date QSW11.DU A.02.03"}},
        {"OnlyOlder", {{"QSW11.du", "A.01.09"}}, "ok", {}},
        {"NotThere", {{"QDM05.du", "other"}}, "ok", {"not-in-folder QSW11.DU -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        for (const auto& [file, revision] : c.files)
            f.dir.write(std::string("expected/") + file, revision == "other" ? driverFile("QDM05", "Q6405A", "A.01.04")
                                                                             : driverFile("QSW11", "Q6411B", revision));
        // Named from the inventory's folder, not from where the program runs.
        const std::string inventory = "stations:\n  - {name: bench-ok, address: \"GPIB0::9::0\", drivers: expected}\n";
        const CliRun r = audit(f, inventory, {"--format", "json", "--check"});
        // With --check, drift exits 3 and ok exits 0.
        EXPECT_EQ(r.status, std::string(c.state) == "ok" ? 0 : 3) << r.err;
        const json station = json::parse(r.out).at("stations").at(0);
        EXPECT_EQ(station.at("state"), c.state);
        // The folder's verdict never changes the dnames.txt status of the row, which stays "ok" in
        // every case.
        EXPECT_EQ(statusWords(station), std::vector<std::string>{"ok"}) << "dnames.txt has nothing against it";
        const json& folder = station.at("drivers_folder");
        EXPECT_EQ(folder.at("path"), inFolderOf(f, "expected"));
        EXPECT_TRUE(folder.at("error").is_null());
        std::vector<std::string> findings;
        for (const json& x : folder.at("findings")) {
            // Every finding is about the laddr 8 module and reports its loaded revision A.02.01,
            // whatever the folder holds.
            EXPECT_EQ(x.at("laddr"), 8);
            EXPECT_EQ(x.at("revision"), "A.02.01");
            findings.push_back(x.at("status").get<std::string>() + " " + x.at("driver").get<std::string>() + " " +
                               (x.at("folder_revision").is_null() ? "-" : x.at("folder_revision").get<std::string>()));
        }
        EXPECT_EQ(findings, c.findings);
    }
}

// The folder is held against the revision the module has loaded, not the row's cell: a module at
// A.02.00 (shown "*A.02.00" against dnames.txt's A.02.01) is older than a folder holding A.02.01.
TEST(AuditDriversFolder, JudgesTheRevisionTheModuleHasLoaded) {
    // The first "A.02.01" in the scenario belongs to GPIB0::9::0's RAM driver. The file is
    // rewritten at the path f.scenario already holds, so the audit reads the edited scenario.
    Files f;
    f.dir.write("scenario.yaml", [] {
        std::string text = kScenario;
        text.replace(text.find("A.02.01"), 7, "A.02.00");
        return text;
    }());
    f.dir.write("expected/QSW11.du", driverFile("QSW11", "Q6411B", "A.02.01"));
    const std::string inventory = "stations:\n  - {name: older, address: \"GPIB0::9::0\", drivers: expected}\n";
    const CliRun r = audit(f, inventory, {"--format", "json"});
    const json station = json::parse(r.out).at("stations").at(0);
    EXPECT_EQ(station.at("state"), "drift");
    const json& finding = station.at("drivers_folder").at("findings").at(0);
    EXPECT_EQ(finding.at("status"), "out-of-date");
    EXPECT_EQ(finding.at("revision"), "A.02.00");
    EXPECT_EQ(finding.at("folder_revision"), "A.02.01");
    // Characters 32 to 39 of the row text are the revision cell. The leading star marks that the
    // loaded revision differs from dnames.txt.
    EXPECT_EQ(station.at("rows").at(0).at("row").get<std::string>().substr(32, 8), "*A.02.00");
}

// Three stations share one address so that only the drivers setting differs: a folder with a newer
// file, a folder that does not exist, and no folder at all.
TEST(AuditDriversFolder, EveryFormatShowsTheFolderAndAnUnreadableFolderIsDrift) {
    Files f;
    f.dir.write("expected/QSW11.du", driverFile("QSW11", "Q6411B", "A.02.03"));
    const std::string inventory = R"(stations:
  - {name: newer, address: "GPIB0::9::0", drivers: expected}
  - {name: none, address: "GPIB0::9::0", drivers: missing-folder}
  - {name: unasked, address: "GPIB0::9::0"}
)";
    const std::string expected = inFolderOf(f, "expected"), missing = inFolderOf(f, "missing-folder");
    const std::string file = (std::filesystem::path(expected) / "QSW11.du").string();

    // Drift from the newer folder and from the unreadable folder makes --check exit 3.
    const CliRun table = audit(f, inventory, {"--check"});
    EXPECT_EQ(table.status, 3);
    EXPECT_NE(table.out.find("== station newer (GPIB0::9::0): drift ==\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\ndrivers folder: " + expected + "\n  8 Q6411B QSW11.DU A.02.01: " +
                             "out-of-date, the folder has A.02.03 (" + file + ")\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("== station none (GPIB0::9::0): drift ==\n"), std::string::npos);
    // An unreadable folder is reported as its path, then ": " and the error text.
    EXPECT_NE(table.out.find("\ndrivers folder: " + missing + ": "), std::string::npos);
    EXPECT_NE(table.out.find("== station unasked (GPIB0::9::0): ok ==\n"), std::string::npos);

    const json doc = json::parse(audit(f, inventory, {"--format", "json"}).out);
    EXPECT_EQ(doc.at("stations")[1].at("state"), "drift");
    // An unreadable folder makes the station drift, but the station's own error stays null; the
    // folder error is reported in drivers_folder instead.
    EXPECT_TRUE(doc.at("stations")[1].at("error").is_null()) << "the module itself was surveyed";
    EXPECT_FALSE(doc.at("stations")[1].at("drivers_folder").at("error").is_null());
    // A station with no drivers entry has a null drivers_folder, not an empty one.
    EXPECT_TRUE(doc.at("stations")[2].at("drivers_folder").is_null());
    EXPECT_EQ(doc.at("stations")[0].at("drivers_folder").at("findings")[0].at("file"), file);

    const auto records = csvRecords(audit(f, inventory, {"--format", "csv"}).out);
    const std::vector<std::string>& header = records.at(0);
    ASSERT_GE(header.size(), 6u);
    // The three folder columns sit just before the three trailing run columns.
    EXPECT_EQ(std::vector<std::string>(header.end() - 6, header.end() - 3),
              (std::vector<std::string>{"folder_state", "folder_revision", "folder_file"}));
    // Each station's instrument row, then its unused driver's row, which the folder does not judge.
    ASSERT_EQ(records.size(), 7u);
    const auto tail = [](const std::vector<std::string>& r) {
        return std::vector<std::string>(r.end() - 6, r.end() - 3);
    };
    EXPECT_EQ(tail(records[1]), (std::vector<std::string>{"out-of-date", "A.02.03", file}));
    EXPECT_EQ(tail(records[2]), (std::vector<std::string>{"", "", ""}));
    // The missing folder's error goes into the station's error column, and its folder state reads
    // "unreadable" with no revision or file.
    EXPECT_EQ(tail(records[3]), (std::vector<std::string>{"unreadable", "", ""}));
    EXPECT_EQ(records[3][2].rfind("drivers folder: " + missing + ": ", 0), 0u) << records[3][2];
    EXPECT_EQ(tail(records[5]), (std::vector<std::string>{"", "", ""}));

    const std::string html = f.dir.path() + "/audit.html";
    audit(f, inventory, {"--format", "html", "--output", html});
    const std::string page = readFile(html);
    EXPECT_TRUE(wellFormedAndSelfContained(page));
    EXPECT_NE(page.find("<li><code>8 Q6411B QSW11.DU A.02.01: out-of-date, the folder has A.02.03 ("),
              std::string::npos)
        << page;
}

TEST(AuditReport, HtmlTextEscapesMarkupAndShowsEveryByte) {
    // Markup characters become named references. Newline and tab pass through. Bytes from 0x00 to
    // 0x1F, 0x7F, and 0x80 to 0x9F become visible \xNN text, while bytes from 0xA0 up become hex
    // references. The strings with NUL or 0x01 are built with an explicit length so the byte is
    // kept.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;"},
        {"row\n\tcell", "row\n\tcell"},
        {std::string("\x01\x1B\x7F\x80\x9F", 5), "\\x01\\x1B\\x7F\\x80\\x9F"},
        {"\xA0\xE9\xFF", "&#xA0;&#xE9;&#xFF;"},
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto& [bytes, html] : cases) EXPECT_EQ(cli::htmlText(bytes), html) << bytes;
}

// One exit-status case: an inventory text, whether --check is passed, and the status expected.
struct CheckCase {
    const char* name;
    const char* inventory;
    bool check;
    int status;
};

class AuditExit : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AuditExit, Status) {
    Files f;
    std::vector<std::string> more;
    if (GetParam().check) more.push_back("--check");
    const CliRun r = audit(f, GetParam().inventory, more);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
}

// With --check, drift, an unreachable station and a silent stop all exit 3. Without it, drift
// exits 0 and an unreachable station exits 1. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Check, AuditExit,
                         ::testing::Values(CheckCase{"AllOkChecked", "GPIB0::9::0\nGPIB0::11::0\n", true, 0},
                                           CheckCase{"DriftChecked", "GPIB0::9::0\nGPIB0::10::0\n", true, 3},
                                           CheckCase{"UnreachableChecked", "GPIB0::9::0\nGPIB0::12::0\n", true, 3},
                                           CheckCase{"DriftUnchecked", "GPIB0::9::0\nGPIB0::10::0\n", false, 0},
                                           CheckCase{"UnreachableUnchecked", "GPIB0::9::0\nGPIB0::12::0\n", false, 1},
                                           CheckCase{"SilentStopChecked", "GPIB0::9::0\nGPIB0::13::0\n", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each bad command must exit 2 with a message starting "ferrowynd-cli: " and print nothing to
// standard output. Most cases do not pass --simulate; they fail before any survey is attempted.
TEST(AuditUsage, BadArgumentsAndInventoriesExitTwoBeforeAnySurvey) {
    Files f;
    const std::string good = f.inventory("GPIB0::9::0\n");
    const std::string badKey = f.dir.write("bad.yaml", "stations:\n  - {address: GPIB0::9::0, adress: x}\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"audit", "--simulate"}, "audit needs --inventory FILE"},
        {{"audit", "--inventory", good, "--jobs", "0"}, "--jobs takes a number from 1 to 64"},
        {{"audit", "--inventory", good, "--jobs", "4x"}, "--jobs takes a number from 1 to 64"},
        {{"audit", "--inventory", good, "--format", "xml"}, "--format takes table, csv, json or html"},
        {{"audit", "--inventory", good, "--simulate", "--transcript", "t.jsonl"}, "audit takes no --transcript"},
        {{"audit", "--inventory", good, "extra"}, "unexpected argument extra"},
        {{"audit", "--inventory"}, "--inventory needs a value"},
        {{"audit", "--inventory", f.dir.path() + "/none.yaml"}, f.dir.path() + "/none.yaml: cannot be read"},
        {{"audit", "--inventory", badKey}, badKey + ":2: adress: unknown key"},
    };
    for (const auto& [args, message] : cases) {
        const CliRun r = runCli(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.err.rfind("ferrowynd-cli: " + message, 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(AuditProgress, OnATerminalOneLineIsRewrittenAsStationsFinish) {
    Files f;
    // The terminal flag switches progress to one rewritten line. The first stderr line, the
    // simulation notice, is dropped before checking.
    const CliRun r = audit(f, "GPIB0::9::0\nGPIB0::12::0\n", {}, true);
    const std::string progress = r.err.substr(r.err.find('\n') + 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.find('\n'), progress.size() - 1) << "one line, ended once: " << progress;
    // Two carriage returns for two stations, with a single newline only at the very end. The final
    // state shows "[2/2]".
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 2);
    EXPECT_NE(progress.find("[2/2] station "), std::string::npos) << progress;
}

// The one test here that waits real time: a slow module holds up only its own station.
TEST(AuditProgress, ASlowStationDelaysNoOther) {
    Files f;
    std::string slow = kScenario;
    // The delay goes into the first "    devices:" entry, which belongs to GPIB0::9::0. RealWait
    // makes that delay take real time.
    slow.insert(slow.find("    devices:"), "    reply_delay_ms: 40\n");
    const std::string scenario = f.dir.write("slow.yaml", slow);
    const CliRun r = runCli({"audit", "--inventory", f.inventory("GPIB0::9::0\nGPIB0::10::0\nGPIB0::11::0\n"),
                             "--simulate", scenario, "--jobs", "3"},
                            "", false, std::make_shared<sim::RealWait>());
    const std::vector<std::string> err = lines(r.err);
    // The four lines are the simulation notice plus one line for each of the three stations.
    ASSERT_EQ(err.size(), 4u) << r.err;
    EXPECT_EQ(err.back(), "station GPIB0::9::0: ok") << "the slow station, first in the inventory, ends last";
}

#ifndef _WIN32
// A local port that nobody listens on: connecting to it is refused.
int refusedPort() {
    // Binding to port 0 on loopback lets the system pick a free port, which getsockname reads
    // back. Closing the socket leaves that port with no listener. The port is returned in host
    // byte order.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(AuditOverVxi11, DeadStationsEndWithTheirOwnErrorsWhileTheOthersReport) {
    Files f;
    // The simulator serves the same scenario over VXI-11. Its inst0, inst1 and inst2 answer as
    // GPIB0::9, 10 and 11, and inst9 has no device behind it.
    ServeProcess serve(f.scenario);
    ASSERT_GT(serve.port(), 0) << "ferrowynd-sim serve did not start";
    // The refused address uses the "host,port" form to point at the closed port.
    const std::string refused = "TCPIP0::127.0.0.1," + std::to_string(refusedPort()) + "::inst0::INSTR";
    // The default is the simulator; the served stations name the built-in VISA as their own.
    const std::string inventory =
        "stations:\n"
        "  - {name: wire-ok, address: \"" +
        serve.resource("inst0") +
        "\", visa_library: builtin}\n"
        "  - {name: refused, address: \"" +
        refused +
        "\", visa_library: builtin}\n"
        "  - {name: wire-drift, address: \"" +
        serve.resource("inst1") +
        "\", visa_library: builtin}\n"
        "  - {name: no-device, address: \"" +
        serve.resource("inst9") +
        "\", visa_library: builtin}\n"
        "  - {name: wire-hostile, address: \"" +
        serve.resource("inst2") +
        "\", visa_library: builtin}\n"
        "  - {name: in-process, address: GPIB0::9::0}\n";
    // Six stations run under --jobs 4, mixing wire, refused and in-process stations. The exit is 1
    // because two of them are unreachable.
    const CliRun r = audit(f, inventory, {"--format", "json", "--jobs", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    const json st = json::parse(r.out).at("stations");
    ASSERT_EQ(st.size(), 6u);
    const std::vector<std::string> states{"ok", "unreachable", "drift", "unreachable", "ok", "ok"};
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(st[i].at("state"), states[i]) << st[i].at("name") << ": " << st[i].at("error");
    for (std::size_t dead : {1u, 3u}) {
        EXPECT_TRUE(st[dead].at("rows").empty());
        EXPECT_FALSE(st[dead].at("error").get<std::string>().empty());
    }
    // Over the wire the rows are those of the same module on the simulated bus.
    EXPECT_EQ(st[0].at("rows"), st[5].at("rows"));
    EXPECT_EQ(st[4].at("identity"), "<script>alert(1)</script>,Q6706B,0,A&B\u00e9");
    // The drift station's memory over the wire must equal what "status --format json" reports in
    // process.
    EXPECT_EQ(
        st[2].at("memory"),
        json::parse(runCli({"status", "--simulate", f.scenario, "--address", "GPIB0::10::0", "--format", "json"}).out)
            .at("memory"));
}
#endif  // _WIN32

}  // namespace
}  // namespace ferrowynd::test
