// The example driver files against the default simulated mainframe: a RAM and a Flash ROM download
// work, and the survey afterwards shows the new drivers.
#include "download/download_sequence.h"

#include "download/driver_file.h"
#include "status/survey.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::SimFixture;

const std::string kDrivers = std::string(FERROWYND_EXAMPLES) + "/drivers/";

std::unique_ptr<SimFixture> defaultRig() { return SimFixture::withDefaultScenario(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The survey after a download: no box, and these rows.
void expectSurvey(SimFixture& f, const std::vector<std::string>& rows) {
    f.fake.box.shown.clear();
    f.fake.box.onShow = nullptr;
    status::detectDrivClick(f.ctx);
    EXPECT_TRUE(f.boxes().empty()) << testing::PrintToString(f.boxes());
    EXPECT_EQ(f.main.list1.lines, rows);
}

const std::string kRule(61, '-');
const std::string kInactive = "    Loaded but non-active drivers shown below";

TEST(ExampleDrivers, EveryExampleFilePassesBothHeaderChecks) {
    auto f = defaultRig();
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kDrivers)) {
        SCOPED_TRACE(entry.path().string());
        bool err = true;
        std::int32_t size = readDriverSize(f->ctx, entry.path().string(), err);
        EXPECT_FALSE(err);
        std::int32_t length = 0;
        checkFileSize(f->ctx, entry.path().string(), length, err);
        EXPECT_FALSE(err);
        EXPECT_EQ(size, length) << "the example images fill their blocks";
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(ExampleDrivers, RamDownloadThenSurveyShowsTheNewDrivers) {
    auto f = defaultRig();
    // QSW11 and QPS40 are in RAM now and are listed again: no erase warning.
    const std::vector<std::string> files = {"QSW11.du", "QPS40.du", "QAW20.du", "QMX31.du"};
    for (const std::string& name : files) f->main.downList.add(kDrivers + name);
    f->fake.box.expect();
    downloadDriverClick(f->ctx);
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "Driver Download Complete");
    // 24576 + 16388 + 30001 rounded to 30004 + 20480; each file goes as it is, all but its last byte.
    std::vector<std::string> expected = {"*IDN?",           "DIAG:DRIV:LIST?",        "diag:nram:cre?",
                                         "diag:rdisk:cre?", "diag:dram:cre? max,max", "diag:dram:cre  91448, 4",
                                         "DIAG:BOOT",       "diag:dram:cre?"};
    for (const std::string& name : files) {
        const std::string bytes = readFile(kDrivers + name);
        expected.push_back(bytes.substr(0, bytes.size() - 1));
    }
    expected.push_back("DIAG:BOOT");
    EXPECT_EQ(f->messages(), expected);

    std::vector<std::string> ram;
    for (const auto& d : f->simulator->mainframe(0).ramDrivers()) ram.push_back(d.name);
    EXPECT_EQ(ram, (std::vector<std::string>{"QSW11", "QPS40", "QAW20", "QMX31"}));

    // QAW20 was not loaded before ("??????? LOADED ??????"); QPS40 came with a new revision, and
    // QMX31, whose instrument has a configuration error, is loaded but serves none.
    expectSurvey(*f, {
                         " 8    Q6411B       QSW11.DU      A.02.01               24576",
                         " 16   Q6405A       QDM05.DU     *A.01.02               40964",
                         " 24   Q6420A       QAW20.DU      A.01.01               30001",
                         " 32   UNKNOWN      ?????????     ???????    MISSING!      0 ",
                         " 40   Q6413A       QCT13.DU      A.01.03    MISSING!   32768",
                         " 48   Q6431A       QMX31.DU      CNFG ERR  5           20480",
                         " 64   Q6450A       QDG50.DU      A.01.00               12288",
                         kRule,
                         kInactive,
                         kRule,
                         " ---  Q6440A       QPS40.DU      A.01.01    RAM        16388",
                         " ---  Q6431A       QMX31.DU      A.03.00    RAM        20480",
                         " ---  Q6413A       QCT13.DU      A.01.03    FLASH      32768",
                         " ---  Q6461A       QTR61.DU      A.02.00    ROM            0",
                     });
}

TEST(ExampleDrivers, FlashDownloadThenSurveyShowsTheNewRevision) {
    auto f = defaultRig();
    f->main.location.select(1);
    for (const char* name : {"QDM05_FLASH.du", "QCT13_FLASH.du"}) f->main.downList.add(kDrivers + name);
    f->fake.box.onShow = [&](const test::Box& box) {
        if (box.title == "Ready For Flash Download, Set Load Switch ON") f->simulator->mainframe(0).setSwitchLoad(true);
    };
    f->fake.box.expect();
    f->fake.box.expect();
    downloadDriverClick(f->ctx);
    std::vector<std::string> titles;
    for (const auto& b : f->fake.box.shown) titles.push_back(b.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Ready For Flash Download, Set Load Switch ON",
                                                "Adjust Run/Load Switch and Cycle Power"}));

    // The user sets the switch to Run and cycles power, as the closing message says.
    f->simulator->mainframe(0).setSwitchLoad(false);
    f->simulator->mainframe(0).cyclePower();
    f->fake.clock.advance(60);
    std::vector<std::string> flash;
    for (const auto& d : f->simulator->mainframe(0).flashDrivers()) flash.push_back(d.name + " " + d.revision);
    EXPECT_EQ(flash, (std::vector<std::string>{"QDM05 A.01.04", "QCT13 A.01.03"}));

    // Before: "*A.01.02", the mark of a newer revision in dnames.txt; now that revision is loaded.
    // Every other row is as before the download.
    expectSurvey(*f, {
                         " 8    Q6411B       QSW11.DU      A.02.01               24576",
                         " 16   Q6405A       QDM05.DU      A.01.04               40964",
                         " 24   Q6420A       QAW20.DU      ???????    LOADED    ??????",
                         " 32   UNKNOWN      ?????????     ???????    MISSING!      0 ",
                         " 40   Q6413A       QCT13.DU      A.01.03    MISSING!   32768",
                         " 48   Q6431A       QMX31.DU      CNFG ERR  5           20480",
                         " 64   Q6450A       QDG50.DU      A.01.00               12288",
                         kRule,
                         kInactive,
                         kRule,
                         " ---  Q6440A       QPS40.DU      A.01.00    RAM        16388",
                         " ---  Q6413A       QCT13.DU      A.01.03    FLASH      32768",
                         " ---  Q6461A       QTR61.DU      A.02.00    ROM            0",
                     });
}

}  // namespace
}  // namespace ferrowynd::download
