// The example driver files against the default simulated mainframe: a RAM and a Flash ROM download
// work, and the survey afterwards shows the new drivers.
#include "download/download_sequence.h"

#include "download/driver_file.h"
#include "status/survey.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::SimFixture;

const std::string kDrivers = std::string(FERROWYND_EXAMPLES) + "/drivers/";

std::unique_ptr<SimFixture> defaultRig() {
    auto f = SimFixture::withDefaultScenario();
    f->state.loadDefaults();
    f->main.location.select(0);
    return f;
}

bool rowHolds(const SimFixture& f, const std::string& a, const std::string& b) {
    return std::any_of(f.main.list1.lines.begin(), f.main.list1.lines.end(), [&](const std::string& row) {
        return row.find(a) != std::string::npos && row.find(b) != std::string::npos;
    });
}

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
    for (const char* name : {"QSW11.du", "QPS40.du", "QAW20.du", "QMX31.du"}) f->main.downList.add(kDrivers + name);
    f->fake.box.expect();
    downloadDriverClick(f->ctx);
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "Driver Download Complete");
    // 24576 + 16388 + 30001 rounded to 30004 + 20480
    const std::vector<std::string> messages = f->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "diag:dram:cre  91448, 4"), messages.end());

    std::vector<std::string> ram;
    for (const auto& d : f->simulator->mainframe(0).ramDrivers()) ram.push_back(d.name);
    EXPECT_EQ(ram, (std::vector<std::string>{"QSW11", "QPS40", "QAW20", "QMX31"}));

    f->fake.box.shown.clear();
    f->fake.box.onShow = nullptr;
    for (int i = 0; i < 4; ++i) f->fake.box.answers.push_back(ui::Answer::Ok);  // whatever the survey reports
    status::detectDrivClick(f->ctx);
    // QAW20 was not loaded before ("??????? LOADED ??????"); QPS40 came with a new revision.
    EXPECT_TRUE(rowHolds(*f, "QAW20.DU      A.01.01", "30001"));
    EXPECT_TRUE(rowHolds(*f, "QPS40.DU      A.01.01", "RAM"));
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
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash[0], "QDM05 A.01.04");

    f->fake.box.shown.clear();
    f->fake.box.onShow = nullptr;
    for (int i = 0; i < 4; ++i) f->fake.box.answers.push_back(ui::Answer::Ok);
    status::detectDrivClick(f->ctx);
    // Before: "*A.01.02", the mark of a newer revision in dnames.txt; now that revision is loaded.
    EXPECT_TRUE(rowHolds(*f, "QDM05.DU      A.01.04", "40964"));
}

}  // namespace
}  // namespace ferrowynd::download
