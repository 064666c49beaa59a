// Erase warnings: which drivers each box names, in which order, and the RAM segment check.
#include "download/erase_warnings.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::SimFixture;
using ui::Answer;

const std::string kFlashHead = "Warning.  The following drivers are currently in Flash memory and will be erased:\r\n";
const std::string kRamHead =
    "Warning.  The following drivers are currently in non-volatile RAM memory\r\nand will be erased by the "
    "download:\r\n";
const std::string kQuit =
    "\r\nPress Cancel if you want to quit and generate a new download list,\r\n"
    "Press OK to continue with download.";
const std::string kShadowHead =
    "Warning.  The following drivers will exist in both non-volatile RAM and Flash ROM: \r\n";
const std::string kShadowTail = "\r\nThe non-volatile RAM version of the driver will be the one used.\r\n";
const std::string kSegmentsTail =
    "This RAM will be erased if you continue the download.\r\nClick Cancel to stop the download, OK to continue the "
    "download.";

// Each test starts with an open session and five module drivers: DRVA and DRVB in RAM, DRVR in
// ROM, DRVF and DRVG in Flash.
class EraseWarnings : public testing::Test {
protected:
    void SetUp() override {
        f->openSession();
        // Entries read as name, instrument, revision, location; the boxes below show only the
        // names.
        f->state.g_driverList = {"DRVA,INSTA,A.02.01,RAM", "DRVB,INSTB,A.01.00,RAM", "DRVR,INSTR,A.01.00,ROM",
                                 "DRVF,INSTF,A.06.00,FLASH", "DRVG,INSTG,A.06.00,FLASH"};
    }
    // Scripts the replies to the two segment-size queries that the RAM path sends before any erase
    // box.
    void segments(const std::string& nram, const std::string& rdisk) {
        f->device->answer("diag:nram:cre?", nram);
        f->device->answer("diag:rdisk:cre?", rdisk);
    }
    // proceed starts as the opposite of the expected result, so a passing check shows that
    // confirmErase wrote the flag rather than leaving it alone.
    bool run() {
        bool proceed = !expectedProceed;
        confirmErase(f->ctx, proceed);
        return proceed;
    }
    const std::vector<test::Box>& boxes() { return f->fake.box.shown; }

    // The scripted device answers only the queries a test scripts; an unscripted query gets no
    // reply.
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
    bool expectedProceed = true;
};

// Location 1 is Flash ROM. Names match regardless of case, so "drvf" and "DRVG" cover both Flash
// drivers and no erase box follows.
TEST_F(EraseWarnings, FlashWithEveryFlashDriverListedAndNoRamDriverShowsNothing) {
    f->main.location.select(1);
    f->main.downList.lines = {"/d/drvf.du", "/d/DRVG.DU"};
    EXPECT_TRUE(run());
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(f->device->messages.empty()) << "a Flash download asks the module nothing here";
}

// DRVG is not listed, so the erase box names it. DRVA and DRVB are listed and also sit in RAM, so
// a second box, with OK only, warns about the shadow copies.
TEST_F(EraseWarnings, FlashEraseBoxNamesTheMissingDriverThenShadowBox) {
    f->main.location.select(1);
    f->main.downList.lines = {"/d/DRVF.DU", "/d/drva.du", "/d/DRVB.du"};
    f->fake.box.expect(Answer::Ok);
    f->fake.box.expect(Answer::Ok);
    EXPECT_TRUE(run());
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, "Driver Erase Warning");
    EXPECT_EQ(boxes()[0].text, kFlashHead + "        DRVG" + kQuit);
    EXPECT_EQ(boxes()[0].buttons, ui::Buttons::OkCancel);
    EXPECT_EQ(boxes()[0].icon, ui::Icon::Warning);
    EXPECT_EQ(boxes()[1].title, "Driver Erase Warning");
    // In the RAM and shadow boxes the first name is indented two spaces and each later one four,
    // after "\r\n"; the Flash box indents every name eight spaces.
    EXPECT_EQ(boxes()[1].text, kShadowHead + "  DRVA\r\n    DRVB" + kShadowTail);
    EXPECT_EQ(boxes()[1].buttons, ui::Buttons::Ok);
}

// Both unlisted Flash drivers are named in the module's order, and Cancel leaves proceed false
// with no shadow box.
TEST_F(EraseWarnings, CancelInFlashEraseBoxStopsBeforeTheShadowBox) {
    f->main.location.select(1);
    f->main.downList.lines = {"/d/drva.du"};
    f->fake.box.expect(Answer::Cancel);
    expectedProceed = false;
    EXPECT_FALSE(run());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kFlashHead + "        DRVF\r\n        DRVG" + kQuit);
}

// Both segment sizes are zero, so no segment box appears; each reply is read with a 30-byte
// request.
TEST_F(EraseWarnings, RamWithoutSegmentsNamesTheRamDriversNotListed) {
    segments("0\n", "0\n");
    f->main.downList.lines = {"/d/other.du"};
    f->fake.box.expect(Answer::Ok);
    EXPECT_TRUE(run());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kRamHead + "  DRVA\r\n    DRVB" + kQuit);
    EXPECT_EQ(f->device->messages, (std::vector<std::string>{"diag:nram:cre?", "diag:rdisk:cre?"}));
    EXPECT_EQ(f->device->reads, (std::vector<std::size_t>{30, 30}));
}

// The name "drva" in the folder part of the path counts as listed, just like "drvb" in the file
// name, so nothing is warned about.
TEST_F(EraseWarnings, DriverNamedInAFolderCountsAsListed) {
    segments("0\n", "0\n");
    f->main.downList.lines = {"/home/drva/drvb.du"};
    EXPECT_TRUE(run());
    EXPECT_TRUE(boxes().empty());
}

// With an empty download list, both RAM drivers are named, and Cancel in that box makes the result
// false.
TEST_F(EraseWarnings, CancelInRamEraseBoxStops) {
    segments("0\n", "0\n");
    f->fake.box.expect(Answer::Cancel);
    expectedProceed = false;
    EXPECT_FALSE(run());
}

TEST_F(EraseWarnings, OneLetterDriverIsWarnedAbout) {
    // "  Q" holds only 3 characters; the driver is erased all the same, so it is named.
    f->state.g_driverList = {"Q,INSTQ,A.01.00,RAM", "DRVR,INSTR,A.01.00,ROM"};
    segments("0\n", "0\n");
    f->fake.box.expect(Answer::Ok);
    EXPECT_TRUE(run());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kRamHead + "  Q" + kQuit);
}

// Nonzero segments bring a box before any RAM erase box. Cancel there ends the check, so the RAM
// erase box never appears. Each size follows "of " with a leading space.
TEST_F(EraseWarnings, SegmentsBoxComesFirstAndItsCancelStops) {
    segments("4096\n", "8192\n");
    f->fake.box.expect(Answer::Cancel);
    expectedProceed = false;
    EXPECT_FALSE(run());
    ASSERT_EQ(boxes().size(), 1u) << "no RAM erase box after Cancel";
    EXPECT_EQ(boxes()[0].title, "Driver Erase Warning");
    EXPECT_EQ(boxes()[0].text,
              "NRAM segment of  4096 bytes was detected.\r\nA RAM disk segment of  8192 bytes was detected.\r\n" +
                  kSegmentsTail);
    EXPECT_EQ(boxes()[0].buttons, ui::Buttons::OkCancel);
}

TEST_F(EraseWarnings, EachSegmentSizeIsReadFromItsOwnReply) {
    // The second reply is shorter than the first, once with and once without its line feed.
    for (const std::string rdisk : {"0\n", "0"}) {
        SCOPED_TRACE(rdisk);
        // Boxes from the previous round are cleared so that the size check sees only this round's
        // box.
        f->fake.box.shown.clear();
        segments("65536\n", rdisk);
        f->main.downList.lines = {"/d/drva.du", "/d/drvb.du"};
        f->fake.box.expect(Answer::Ok);
        // The shorter "0" reply must be parsed on its own, not over the leftover digits of
        // "65536"; a zero RAM-disk size adds no line to the box.
        EXPECT_TRUE(checkRamSegments(f->ctx));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "NRAM segment of  65536 bytes was detected.\r\n" + kSegmentsTail);
    }
}

// The RAM-disk query times out, so the check shows an I/O error box and stops, with no erase box.
TEST_F(EraseWarnings, FailedSegmentQueryStops) {
    f->device->answer("diag:nram:cre?", "0\n");  // the RAM-disk query gets no reply: a time-out
    f->fake.box.expect();
    expectedProceed = false;
    EXPECT_FALSE(run());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "I/O error");
}

}  // namespace
}  // namespace ferrowynd::download
