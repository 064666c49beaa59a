// The program's own survey and download sequence against the default scenario: the module answers
// every command in the form the program parses, and the traffic can be asserted byte for byte.
#include "core/driver_image.h"
#include "download/download_sequence.h"
#include "status/survey.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

namespace ferrowynd::test {
namespace {

// FERROWYND_EXAMPLES is a macro naming the examples directory; the driver files sit in its drivers
// folder.
std::string driverPath(const std::string& name) { return std::string(FERROWYND_EXAMPLES) + "/drivers/" + name; }

// Clearing the transcript first makes writes() hold only the commands this survey sends. The rows
// are read back from list1.
std::vector<std::string> survey(SimFixture& f) {
    f.simulator->transcript().clear();
    status::detectDrivClick(f.ctx);
    return f.main.list1.lines;
}

TEST(EndToEnd, SurveyOfTheDefaultScenario) {
    auto f = SimFixture::withDefaultScenario();
    std::vector<std::string> rows = survey(*f);
    // No message box may appear during the survey; if one does, the first is printed.
    EXPECT_TRUE(f->fake.box.shown.empty()) << f->boxes().front();
    // One row per logical address, then the drivers that are loaded but not in use, below the
    // separator lines.
    const std::vector<std::string> expected = {
        " 8    Q6411B       QSW11.DU      A.02.01               24576",
        " 16   Q6405A       QDM05.DU     *A.01.02               40964",
        " 24   Q6420A       QAW20.DU      ???????    LOADED    ??????",
        " 32   UNKNOWN      ?????????     ???????    MISSING!      0 ",
        " 40   Q6413A       QCT13.DU      A.01.03    MISSING!   32768",
        " 48   Q6431A       QMX31.DU      CNFG ERR  5           20480",
        " 64   Q6450A       QDG50.DU      A.01.00               12288",
        std::string(61, '-'),
        "    Loaded but non-active drivers shown below",
        std::string(61, '-'),
        " ---  Q6440A       QPS40.DU      A.01.00    RAM        16388",
        " ---  Q6413A       QCT13.DU      A.01.03    FLASH      32768",
        " ---  Q6461A       QTR61.DU      A.02.00    ROM            0",
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(f->main.flashUsed.text, " 71680 /  2097152  bytes");
    EXPECT_EQ(f->main.ramUsed.text, " 65536 /  524288  bytes");

    // The commands the module received, byte for byte.
    std::vector<std::string> expectedWrites = {"*IDN?", "DIAG:DRIV:LIST?", "VXI:CONF:DNUM?", "VXI:CONF:DLAD?"};
    // Each address from 0 to 72 is queried with DLIS?, with two spaces before the number. This
    // includes 0 and 72, which have no row above.
    for (int laddr : {0, 8, 16, 24, 32, 40, 48, 64, 72})
        expectedWrites.push_back("VXI:CONF:DLIS?  " + std::to_string(laddr));
    // These queries go out in lower case with a trailing newline, and the byte-for-byte comparison
    // holds them to that.
    for (const char* q : {"diag:from:ava?\n", "diag:from:size?\n", "diag:dram:cre?\n", "diag:dram:cre? max,max\n"})
        expectedWrites.push_back(q);
    EXPECT_EQ(f->simulator->transcript().writes(), expectedWrites);
}

TEST(EndToEnd, RamDownloadThenSurvey) {
    auto f = SimFixture::withDefaultScenario();
    for (const char* name : {"QSW11.du", "QAW20.du", "QPS40.du"}) f->main.downList.add(driverPath(name));
    // Location 0 is RAM, as the module's driver list below confirms.
    f->main.location.select(0);
    // Announces one box, the closing message, and the test then checks that exactly one was shown.
    f->fake.box.expect();  // the closing message
    download::downloadDriverClick(f->ctx);
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "Driver Download Complete");

    sim::Mainframe& module = *f->simulator->findMainframe("GPIB0::9::0");
    // The first 75 characters are the three new entries in download order, each written as
    // name,instrument,revision,RAM;.
    EXPECT_EQ(module.driverListReply().substr(0, 75),
              "QSW11,Q6411B,A.02.01,RAM;QAW20,Q6420A,A.01.01,RAM;QPS40,Q6440A,A.01.01,RAM;");
    EXPECT_EQ(module.lastNote(), "QPS40 A.01.01 stored in RAM");

    std::vector<std::string> rows = survey(*f);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2], " 24   Q6420A       QAW20.DU      A.01.01               30001");
    EXPECT_EQ(f->main.ramUsed.text, " 70968 /  524288  bytes");
}

TEST(EndToEnd, FlashDownloadWithTheFrontPanelSwitch) {
    auto f = SimFixture::withDefaultScenario();
    sim::Mainframe& module = *f->simulator->findMainframe("GPIB0::9::0");
    for (const char* name : {"QDM05_FLASH.du", "QCT13_FLASH.du"}) f->main.downList.add(driverPath(name));
    // Location 1 is flash, and this download involves the front-panel switch.
    f->main.location.select(1);
    // The user flips the switch when asked, and at the end sets it back and cycles power.
    f->fake.box.onShow = [&](const Box& box) {
        if (box.title == "Ready For Flash Download, Set Load Switch ON") module.setSwitchLoad(true);
        if (box.title == "Adjust Run/Load Switch and Cycle Power") {
            module.setSwitchLoad(false);
            module.cyclePower();
        }
    };
    f->fake.box.expect();
    f->fake.box.expect();
    download::downloadDriverClick(f->ctx);
    ASSERT_EQ(f->boxes().size(), 2u);
    EXPECT_EQ(f->fake.box.shown[1].title, "Adjust Run/Load Switch and Cycle Power");

    // Moves the fake clock on so that the restart from the power cycle has passed before the
    // survey.
    f->fake.clock.advance(5);  // the restart of the power cycle
    std::vector<std::string> rows = survey(*f);
    ASSERT_GE(rows.size(), 2u);
    // Address 16 showed *A.01.02; after the flash load it shows A.01.04 without the '*'.
    EXPECT_EQ(rows[1], " 16   Q6405A       QDM05.DU      A.01.04               40964");
    EXPECT_EQ(f->main.flashUsed.text, " 73732 /  2097152  bytes");
}

}  // namespace
}  // namespace ferrowynd::test
