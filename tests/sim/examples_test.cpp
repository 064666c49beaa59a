// The example files: dnames.txt in its record layout, driver files that match it, and a default
// scenario whose survey shows every kind of STEP 1 row.
#include "core/driver_image.h"
#include "sim/scenario.h"
#include "status/survey.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ferrowynd::test {
namespace {

// Binary mode keeps CR LF, which readDnames counts in its 71-byte records.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct XrefEntry {
    int model = 0;
    std::string instrument, file, revision, size;
};

// Drops the first two characters and reads the rest as a number. For example, A.01.04 gives 1.04,
// which is greater than 1.02 from A.01.02.
double revisionNumber(const std::string& revision) { return std::stod(revision.substr(2)); }

// dnames.txt read the way the program reads it: fixed records of 71 bytes.
std::vector<XrefEntry> readDnames(int* comments) {
    std::string text = readFile(std::string(FERROWYND_EXAMPLES) + "/dnames.txt");
    // A file that is not a whole number of records fails here, and the loop below leaves out the
    // partial tail.
    EXPECT_EQ(text.size() % 71, 0u) << "whole records of 69 characters and CR LF";
    std::vector<std::string> records;
    for (std::size_t i = 0; i + 71 <= text.size(); i += 71) {
        std::string rec = text.substr(i, 71);
        EXPECT_EQ(rec.substr(69), "\r\n") << rec;
        // The first CR or LF has to be at column 69, so no record has a line break inside its 69
        // characters.
        EXPECT_EQ(rec.find_first_of("\r\n"), 69u) << rec;
        records.push_back(rec);
    }
    EXPECT_GE(records.size(), 3u);
    // The last record must contain 12345678. The parse loop skips this record, and it also skips
    // the first one.
    EXPECT_NE(records.back().find("12345678"), std::string::npos) << "the terminator record";
    std::vector<XrefEntry> entries;
    *comments = 0;
    for (std::size_t r = 1; r + 1 < records.size(); ++r) {
        const std::string& rec = records[r];
        // Records starting with '!' are counted as comments and not parsed.
        if (rec[0] == '!') {
            ++*comments;
            continue;
        }
        EXPECT_EQ(rec.find("12345678"), std::string::npos) << rec;
        // The search starts at column 8 and stops at the first '='; only the text before it is
        // parsed.
        std::size_t eq = rec.find('=', 8);
        EXPECT_NE(eq, std::string::npos) << "the entry ends at its '=': " << rec;
        std::string e = rec.substr(0, eq);
        // The columns are fixed: 0 to 5 hold the model code and ';' is at 6. The instrument runs
        // from 7 to its first space, and 21 to 39 hold no ';'. After the ';' at 40 come
        // file;revision;size from column 41.
        EXPECT_EQ(e[6], ';') << e;
        EXPECT_EQ(e[40], ';') << e;
        EXPECT_EQ(e.substr(21, 19).find(';'), std::string::npos) << e;
        std::size_t f = e.find(';', 41), v = e.find(';', f + 1);
        EXPECT_NE(v, std::string::npos) << e;
        XrefEntry x;
        x.model = std::stoi(e.substr(0, 6));
        x.instrument = e.substr(7, e.find(' ', 7) - 7);
        x.file = e.substr(41, f - 41);
        x.revision = e.substr(f + 1, v - f - 1);
        x.size = e.substr(v + 1);
        EXPECT_LE(x.file.size(), 23u);
        EXPECT_EQ(x.file.substr(x.file.size() - 3), ".DU");
        // The name without .DU, the instrument, the revision and the size must give no problem
        // text from driverImageProblem, so every entry describes a driver image that can be made.
        EXPECT_TRUE(core::driverImageProblem({x.file.substr(0, x.file.size() - 3), x.instrument, x.revision,
                                              static_cast<std::uint32_t>(std::stoul(x.size))})
                        .empty())
            << e;
        EXPECT_LE(x.size.size(), 8u);
        entries.push_back(x);
    }
    return entries;
}

TEST(Examples, DnamesHoldsThirtyInstrumentsEachCodeOnce) {
    int comments = 0;
    std::vector<XrefEntry> entries = readDnames(&comments);
    EXPECT_GE(entries.size(), 30u);
    EXPECT_LE(entries.size(), 141u) << "the table's room";
    EXPECT_GE(comments, 2);
    std::set<int> codes;
    std::set<std::string> files;
    for (const auto& e : entries) {
        // insert gives false in .second when the value is already there, which flags a duplicate
        // code or file.
        EXPECT_TRUE(codes.insert(e.model).second) << e.model;
        EXPECT_TRUE(files.insert(e.file).second) << e.file;
    }
    // A driver name found inside another entry's file name would make the size look-up pick it.
    for (const auto& a : files)
        for (const auto& b : files)
            if (a != b) {
                // a.substr drops the .DU, so a name such as QCT1 would be caught inside QCT13.DU.
                EXPECT_EQ(b.find(a.substr(0, a.size() - 3)), std::string::npos) << a << " in " << b;
            }
}

TEST(Examples, DriverFilesMatchTheirDnamesEntries) {
    int comments = 0;
    std::map<std::string, XrefEntry> byName;
    // Keyed by the driver name, which is the file name less its three-character .DU.
    for (const auto& e : readDnames(&comments)) byName[e.file.substr(0, e.file.size() - 3)] = e;
    std::map<std::string, std::string> loaded;  // default scenario, first module: name -> revision
    const sim::Scenario scenario = sim::defaultScenario();
    const sim::MainframeConfig& m = scenario.mainframes[0];
    // A name found in more than one store keeps the revision of the last store visited, in the
    // order RAM, ROM, flash.
    for (const auto* store : {&m.ram, &m.rom, &m.flash})
        for (const auto& d : *store) loaded[d.name] = d.revision;

    int files = 0, newer = 0, flash = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(FERROWYND_EXAMPLES) + "/drivers")) {
        std::string bytes = readFile(entry.path().string());
        ASSERT_FALSE(bytes.empty());
        // The closing byte is dropped before reading, as in the driver file tests.
        core::DriverMessage d = core::parseDriverMessage(std::string_view(bytes).substr(0, bytes.size() - 1));
        ASSERT_TRUE(d.ok) << entry.path() << ": " << d.problem;
        ++files;
        // The comparison adds 1 for each flash file and 0 otherwise.
        flash += d.store == core::DriverStore::Flash;
        ASSERT_TRUE(byName.count(d.info.name)) << d.info.name;
        const XrefEntry& x = byName[d.info.name];
        EXPECT_EQ(d.info.revision, x.revision) << d.info.name;
        EXPECT_EQ(std::to_string(d.info.size), x.size) << d.info.name;
        EXPECT_EQ(d.info.instrument, x.instrument) << d.info.name;
        // A file counts as newer only when the scenario has that driver loaded and the file's
        // revision number is higher.
        if (loaded.count(d.info.name) && revisionNumber(d.info.revision) > revisionNumber(loaded[d.info.name])) ++newer;
    }
    EXPECT_GE(files, 5);
    EXPECT_GE(flash, 1);
    EXPECT_GE(newer, 1) << "some files newer than what the default scenario has loaded";
}

// What a STEP 1 row says, from the survey's own values.
std::string rowKind(const status::RowValues& row) {
    // Unused rows carry their store, which gives names such as 'unused in RAM'; every other row is
    // named by rowStateWord.
    if (row.state == status::RowState::Unused) return "unused in " + row.store;
    return status::rowStateWord(row.state);
}

// The default scenario with the example dnames.txt, surveyed by the program itself.
TEST(Examples, DefaultScenarioSurveyShowsEveryKindOfStatusRow) {
    auto rig = SimFixture::withDefaultScenario();
    std::vector<status::RowValues> rows;
    status::survey(rig->ctx, rows);
    EXPECT_TRUE(rig->boxes().empty()) << testing::PrintToString(rig->boxes());

    std::set<std::string> kinds;
    std::map<std::string, std::size_t> unused;  // store -> drivers listed as unused
    for (const status::RowValues& row : rows) {
        if (row.kind == status::RowKind::Separator) continue;
        ASSERT_EQ(row.text.size(), 60u) << row.text;
        const std::string kind = rowKind(row);
        kinds.insert(kind);
        // substr(10) drops the ten characters of 'unused in ', leaving the store name.
        if (kind.starts_with("unused in ")) ++unused[kind.substr(10)];
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"ok", "out-of-date", "not-loaded", "unknown-instrument", "missing-driver",
                                            "config-error", "unused in RAM", "unused in ROM", "unused in FLASH"}));

    // And in every store a driver that a present instrument uses: more loaded than listed unused.
    const sim::Scenario scenario = sim::defaultScenario();
    const sim::MainframeConfig& m = scenario.mainframes[0];
    EXPECT_GT(m.ram.size(), unused["RAM"]);
    EXPECT_GT(m.rom.size(), unused["ROM"]);
    EXPECT_GT(m.flash.size(), unused["FLASH"]);
}

}  // namespace
}  // namespace ferrowynd::test
