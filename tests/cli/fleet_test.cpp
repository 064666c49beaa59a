// The console's fleet commands end to end on the simulated mainframe: plan, download --plan, --dry-run,
// the check after a RAM download, the audit log and `log`; in process and over VXI-11.
#include "app/audit_log.h"
#include "cli/cli_commands.h"
#include "core/os.h"
#include "sim/scenario.h"
#include "support/fake_ports.h"
#include "support/fake_wait.h"
#include "support/serve_process.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ferrowynd::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ferrowynd-fleet-" + std::to_string(os::processId()));
        fs::remove_all(dir);
        fs::create_directories(dir / "drivers");
        for (const char* name : {"QSW11.du", "QDM05.du", "QAW20.du", "QMX31.du", "QPS40.du", "QDM05_FLASH.du"})
            fs::copy_file(fs::path(FERROWYND_BIN_DIR) / "drivers" / name, dir / "drivers" / name);
        transcriptPath = (dir / "transcript.jsonl").string();
        logPath = (dir / "state" / "downloads.jsonl").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // In process on a fake clock: restart waits pass without sleeping. Downloads are recorded in logPath.
    Outcome cli(std::vector<std::string> args) {
        std::ostringstream out, err;
        std::istringstream in;
        FakeClock clock;
        FakePump pump(clock);
        cli::CliEnv env{out,
                        err,
                        in,
                        false,
                        false,
                        clock,
                        pump,
                        [&clock] { return clock.now; },
                        std::make_shared<FakeWait>([&clock] { return clock.now; }),
                        FERROWYND_BIN_DIR,
                        false,
                        logPath};
        Outcome r;
        r.status = cli::runCli(args, env);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // The built-in scenario with a text of its first mainframe replaced.
    std::string scenario(const std::string& from, const std::string& to) {
        return writeScenarioWith((dir / "scenario.yaml").string(), from, to);
    }
    // The built-in scenario for ferrowynd-sim serve, whose modules restart in real time: here at once.
    // extra: a line added to the first mainframe.
    std::string servedScenario(const std::string& extra = {}) {
        std::string text = sim::defaultScenarioText();
        for (std::size_t p; (p = text.find("restart_seconds: 5")) != std::string::npos;)
            text.replace(p, 18, "restart_seconds: 0");
        if (!extra.empty()) text.insert(text.find("    faults: []") + 14, "\n" + extra);
        const std::string path = (dir / "served.yaml").string();
        std::ofstream(path) << text;
        return path;
    }
    // The module's writes that change its driver memory or restart it.
    std::vector<std::string> changes() {
        std::vector<std::string> found;
        std::ifstream f(transcriptPath);
        for (std::string l; std::getline(f, l);) {
            if (l.empty()) continue;
            const auto e = nlohmann::json::parse(l);
            if (e.value("dir", "") != "write") continue;
            const std::string data = e["data"];
            for (const char* change : {"diag:dram:cre ", "diag:from:cre ", "DIAG:BOOT", "DIAG:DRIV:INST", "#"})
                if (data.rfind(change, 0) == 0 || (std::string(change) == "#" && data.find("DIAG:DRIV:LOAD") == 0))
                    found.push_back(data.substr(0, 24));
        }
        return found;
    }
    std::vector<app::AuditRecord> logged() { return app::AuditLog(logPath).read(); }

    fs::path dir;
    std::string transcriptPath, logPath;
};

// The plan keeps the RAM driver no instrument uses (the user would lose it), updates the out-of-date
// one, keeps the current one, and says why an instrument stays without a driver; nothing is changed.
TEST_F(Fleet, PlanKeepsWhatTheDownloadWouldEraseAndChangesNothing) {
    Outcome r = cli(
        {"plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--simulate", "--transcript", transcriptPath});
    ASSERT_EQ(r.status, 0) << r.err;
    auto file = [&](const char* name) { return (dir / "drivers" / name).string(); };
    EXPECT_EQ(r.out,
              "Download into non-volatile RAM, in this order:\n"
              "  keep    QSW11 A.02.01  " +
                  file("QSW11.du") +
                  "  (used by laddr 8 Q6411B)\n"
                  "  add     QDM05 A.01.04  " +
                  file("QDM05.du") +
                  "  (used by laddr 16 Q6405A)\n"
                  "  add     QAW20 A.01.01  " +
                  file("QAW20.du") +
                  "  (used by laddr 24 Q6420A)\n"
                  "  add     QMX31 A.03.00  " +
                  file("QMX31.du") +
                  "  (used by laddr 48 Q6431A)\n"
                  "  replace QPS40 A.01.00 -> A.01.01  " +
                  file("QPS40.du") +
                  "  (loaded in RAM; kept so the "
                  "download does not erase it)\n"
                  "Erased: none of the drivers loaded in non-volatile RAM.\n"
                  "Memory: 132412 bytes needed, 524288 bytes in non-volatile RAM: fits.\n"
                  "Without a driver after the download:\n"
                  "  laddr 32 UNKNOWN: not in dnames.txt\n");
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(Fleet, PlanRefusesAFolderItCannotReadOrAModuleItCannotSurvey) {
    Outcome noFolder = cli({"plan", "--drivers", (dir / "nowhere").string(), "--to", "ram", "--simulate"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find("nowhere"), std::string::npos) << noFolder.err;

    Outcome noModule =
        cli({"plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--simulate", "--address", "GPIB0::3::0"});
    EXPECT_EQ(noModule.status, 1);
    EXPECT_NE(noModule.err.find("ferrowynd-cli: the survey of GPIB0::3::0 did not finish"), std::string::npos)
        << noModule.err;
    EXPECT_TRUE(noModule.out.empty());

    EXPECT_EQ(cli({"plan", "--to", "ram", "--simulate"}).status, 2);
    EXPECT_EQ(cli({"plan", "--drivers", "x", "--to", "rom"}).status, 2);
}

// The planned list goes through the normal sequence; afterwards the module holds it, and the log says so.
TEST_F(Fleet, DownloadOfThePlanIsVerifiedAndLogged) {
    Outcome r = cli({"download", "--plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--simulate",
                     "--yes", "--transcript", transcriptPath});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("verified: the module's RAM holds every driver sent, at its revision\n"), std::string::npos)
        << r.out;
    const auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "Driver Download Complete");
    EXPECT_EQ(records[0].verification, "verified");
    EXPECT_EQ(records[0].destination, "ram");
    ASSERT_EQ(records[0].files.size(), 5u);
    EXPECT_EQ(fs::path(records[0].files[4].path).filename(), "QPS40.du");
    EXPECT_EQ(records[0].identity, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00");

    // The module is now up to date: a second plan keeps everything.
    Outcome again = cli({"plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--simulate"});
    EXPECT_EQ(again.status, 0);
}

// A module that takes every byte and stores no driver is caught by the check after the download.
TEST_F(Fleet, VerificationCatchesADriverTheModuleDidNotTake) {
    const std::string path = scenario("    faults: []", "    faults: []\n    lose_drivers: [QPS40]");
    Outcome r = cli({"download", (dir / "drivers" / "QSW11.du").string(), (dir / "drivers" / "QPS40.du").string(),
                     "--to", "ram", "--simulate", path, "--yes"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "not verified: the module does not hold what was sent:\n"
              "  QPS40 A.01.01: not in the module's RAM\n");
    const auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "Driver Download Complete");
    EXPECT_EQ(records[0].verification, "QPS40 A.01.01: not in the module's RAM");

    Outcome unchecked = cli({"download", (dir / "drivers" / "QPS40.du").string(), "--to", "ram", "--simulate", path,
                             "--yes", "--no-verify"});
    EXPECT_EQ(unchecked.status, 0) << unchecked.err;
    EXPECT_EQ(logged().back().verification, "");
}

// On the simulated mainframe the console cycles the power after a Flash ROM download itself, so the
// Flash drivers are checked as RAM ones are.
TEST_F(Fleet, AFlashDownloadOnTheSimulatedMainframeIsVerified) {
    const std::string path = scenario("    faults: []", "    faults: []\n    lose_drivers: [QDM05]");
    Outcome r =
        cli({"download", (dir / "drivers" / "QDM05_FLASH.du").string(), "--to", "flash", "--simulate", path, "--yes"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "not verified: the module does not hold what was sent:\n"
              "  QDM05 A.01.04: not in the module's Flash ROM\n");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].verification, "QDM05 A.01.04: not in the module's Flash ROM");
}

// A dry run runs the checks and sends nothing that changes the module; a failed check fails it.
TEST_F(Fleet, DryRunChecksEverythingAndChangesNothing) {
    Outcome fits = cli({"download", "--plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--simulate",
                        "--dry-run", "--transcript", transcriptPath});
    ASSERT_EQ(fits.status, 0) << fits.err;
    EXPECT_NE(fits.out.find("Dry run: every check passed; nothing was changed on the module.\n"
                            "The download would send 5 files, 132412 bytes of drivers, into non-volatile RAM "
                            "(524288 bytes there).\n"),
              std::string::npos)
        << fits.out;

    const std::string small = scenario("dram_max: 524288", "dram_max: 1000");
    Outcome tooBig = cli({"download", (dir / "drivers" / "QSW11.du").string(), "--to", "ram", "--simulate", small,
                          "--dry-run", "--transcript", transcriptPath});
    EXPECT_EQ(tooBig.status, 1);
    EXPECT_NE(tooBig.err.find("Memory Size Error: Not enough RAM memory to hold all drivers in list."),
              std::string::npos)
        << tooBig.err;

    Outcome badFile = cli({"download", (dir / "transcript.jsonl").string(), "--to", "flash", "--simulate", "--dry-run",
                           "--transcript", transcriptPath});
    EXPECT_EQ(badFile.status, 1);
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(logged().empty()) << "a dry run is no download";
}

// A RAM driver sent to Flash ROM (or the reverse) would erase one store and fill the other: the dry run
// and the download refuse it in the header pass, before anything changes on the module.
TEST_F(Fleet, AFileForTheOtherStoreIsRefusedBeforeAnythingChanges) {
    struct Case {
        const char* file;
        const char* to;
    };
    for (const Case& c : {Case{"QSW11.du", "flash"}, Case{"QDM05_FLASH.du", "ram"}}) {
        for (bool dryRun : {true, false}) {
            std::vector<std::string> args = {
                "download",    (dir / "drivers" / c.file).string(), "--to", c.to, "--simulate", "--yes", "--transcript",
                transcriptPath};
            if (dryRun) args.push_back("--dry-run");
            Outcome r = cli(args);
            EXPECT_EQ(r.status, 1) << c.file << " " << dryRun;
            EXPECT_NE(r.err.find("Download Location Error: Illegal download location for file: "), std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("every check passed"), std::string::npos) << r.out;
            EXPECT_TRUE(changes().empty()) << c.file;
        }
    }
    EXPECT_TRUE(logged().empty()) << "nothing changed: nothing to record";
}

// A download that failed still leaves its line, with the box that ended it.
TEST_F(Fleet, AFailedDownloadIsLoggedWithTheBoxThatEndedIt) {
    const std::string path = scenario("    faults: []", "    faults: [{on: \"DIAG:BOOT\", kind: error}]");
    Outcome r = cli({"download", (dir / "drivers" / "QPS40.du").string(), "--to", "ram", "--simulate", path, "--yes"});
    EXPECT_EQ(r.status, 1);
    const auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].finished);
    EXPECT_NE(records[0].outcome, "Driver Download Complete");
    EXPECT_EQ(records[0].verification, "");

    Outcome table = cli({"log"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream lines(table.out);
    std::string heading, row;
    std::getline(lines, heading);
    std::getline(lines, row);
    EXPECT_EQ(heading.rfind("TIME", 0), 0u);
    EXPECT_NE(heading.find("OUTCOME"), std::string::npos);
    EXPECT_EQ(row.rfind(records[0].time, 0), 0u) << row;
    EXPECT_NE(row.find("GPIB0::9::0"), std::string::npos);
    EXPECT_NE(row.find("Q6706B"), std::string::npos);
    EXPECT_NE(row.find(" " + (dir / "drivers" / "QPS40.du").string() + " "), std::string::npos) << "the whole path";
    EXPECT_NE(row.find(records[0].outcome), std::string::npos);
    EXPECT_TRUE(records[0].simulated);
    EXPECT_NE(heading.find("SIMULATED"), std::string::npos);
    EXPECT_NE(row.find("  yes  "), std::string::npos) << row;

    Outcome json = cli({"log", "--format", "json"});
    EXPECT_EQ(nlohmann::json::parse(json.out).at(0).at("outcome"), records[0].outcome);
}

// log says when its file cannot be read; only the default log, before any download made it, is empty.
TEST_F(Fleet, LogSaysWhenItsFileCannotBeRead) {
    Outcome none = cli({"log"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "no downloads recorded\n");
    EXPECT_EQ(cli({"log", "--format", "json"}).out, "[]\n");

    const std::string missing = (dir / "nowhere.jsonl").string();
    Outcome named = cli({"log", "--audit-log", missing});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_NE(named.err.find(missing), std::string::npos) << named.err;

    Outcome folder = cli({"log", "--audit-log", dir.string()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("folder"), std::string::npos) << folder.err;
}

#ifndef _WIN32
// The same commands over VXI-11 against a served mainframe.
TEST_F(Fleet, PlanDownloadAndVerificationOverVxi11) {
    ServeProcess serve(servedScenario());
    ASSERT_GT(serve.port(), 0) << "ferrowynd-sim serve did not start";
    const std::vector<std::string> over{"--visa-library", "builtin", "--address", serve.resource("inst0")};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), over.begin(), over.end());
        return args;
    };
    Outcome dryRun =
        cli(with({"download", "--plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--dry-run"}));
    EXPECT_EQ(dryRun.status, 0) << dryRun.err;
    EXPECT_NE(dryRun.out.find("Dry run: every check passed; nothing was changed on the module.\n"), std::string::npos)
        << dryRun.out;
    EXPECT_TRUE(logged().empty());

    // The dry run changed nothing: the plan still has QPS40 to replace.
    Outcome plan = cli(with({"plan", "--drivers", (dir / "drivers").string(), "--to", "ram"}));
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("  replace QPS40 A.01.00 -> A.01.01"), std::string::npos) << plan.out;

    Outcome download =
        cli(with({"download", "--plan", "--drivers", (dir / "drivers").string(), "--to", "ram", "--yes"}));
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_NE(download.out.find("verified: "), std::string::npos) << download.out;
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].address, serve.resource("inst0"));
    EXPECT_EQ(logged()[0].verification, "verified");
    EXPECT_FALSE(logged()[0].simulated) << "a served module is reached as hardware is";
}

// A served module that keeps no QPS40 is caught after the download, and `log` shows the line.
TEST_F(Fleet, VerificationOverVxi11CatchesADriverTheModuleDidNotTake) {
    ServeProcess serve(servedScenario("    lose_drivers: [QPS40]"));
    ASSERT_GT(serve.port(), 0) << "ferrowynd-sim serve did not start";
    Outcome r = cli({"download", (dir / "drivers" / "QPS40.du").string(), "--to", "ram", "--yes", "--visa-library",
                     "builtin", "--address", serve.resource("inst0")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "not verified: the module does not hold what was sent:\n"
              "  QPS40 A.01.01: not in the module's RAM\n");
    Outcome table = cli({"log"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(serve.resource("inst0")), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("QPS40 A.01.01: not in the module's RAM"), std::string::npos) << table.out;
}
// --transcript with any VISA layer: the program's own calls, each with its time and status.
TEST_F(Fleet, TheTranscriptTracesTheProgramsOwnCallsOverAnyVisa) {
    ServeProcess serve(servedScenario());
    ASSERT_GT(serve.port(), 0) << "ferrowynd-sim serve did not start";
    const std::string address = serve.resource("inst0");
    Outcome r =
        cli({"query", "*IDN?", "--visa-library", "builtin", "--address", address, "--transcript", transcriptPath});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\\n\n");
    std::vector<nlohmann::json> lines;
    std::ifstream f(transcriptPath);
    for (std::string l; std::getline(f, l);) lines.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> dirs{"open", "write", "read", "close"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].at("dir"), dirs[i]);
        EXPECT_EQ(lines[i].at("address"), address);
        EXPECT_EQ(lines[i].at("status"), 0);
        const std::string time = lines[i].at("time");
        EXPECT_EQ(time.size(), 24u) << time;  // 2026-12-13T21:05:00.123Z
        EXPECT_EQ(time.back(), 'Z');
    }
    EXPECT_EQ(lines[1].at("data"), "*IDN?");
    EXPECT_EQ(lines[1].at("end"), true);
    EXPECT_EQ(lines[2].at("data"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");

    // A failed call says how.
    Outcome nobody = cli({"query", "*IDN?", "--visa-library", "builtin", "--address", serve.resource("inst9"),
                          "--transcript", transcriptPath});
    EXPECT_EQ(nobody.status, 1);
    std::ifstream again(transcriptPath);
    std::string first;
    std::getline(again, first);
    const auto open = nlohmann::json::parse(first);
    EXPECT_EQ(open.at("dir"), "open");
    EXPECT_LT(open.at("status").get<long long>(), 0);
    EXPECT_FALSE(open.at("status_text").get<std::string>().empty());
}
#endif

}  // namespace
}  // namespace ferrowynd::test
