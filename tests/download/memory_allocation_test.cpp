// Driver memory: the Flash and RAM command sequences, the checks on the module's answers, the boxes.
#include "download/memory_allocation.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::SimFixture;
using Lines = std::vector<std::string>;

class MemoryAllocation : public testing::Test {
protected:
    void SetUp() override { f->openSession(); }
    test::ScriptedDevice& dev() { return *f->device; }
    const std::vector<test::Box>& boxes() { return f->fake.box.shown; }
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
};

TEST_F(MemoryAllocation, FlashCreatesRoomThenChecksCountAndSpace) {
    f->main.location.select(1);
    dev().answer("diag:from:cre?", "3\n");
    dev().answer("diag:from:ava?", "130863.36\n");  // exactly 1.06 x 123456
    EXPECT_TRUE(allocateDriverMemory(f->ctx, 123456, 3));
    EXPECT_EQ(dev().messages, (Lines{"diag:from:cre  3", "diag:from:cre?", "diag:from:ava?"}));
    EXPECT_EQ(dev().reads, (std::vector<std::size_t>{50, 50}));
    EXPECT_EQ(f->progress.vxiMemory.text, "Initializing memory for driver(s).");
    EXPECT_EQ(f->progress.reboot1.text, "");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(MemoryAllocation, FlashOneByteShortGivesTheFiveLineBox) {
    f->main.location.select(1);
    dev().answer("diag:from:cre?", "3\n");
    dev().answer("diag:from:ava?", "130862\n");
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 123456, 3));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Memory Size Error");
    EXPECT_EQ(boxes()[0].icon, ui::Icon::Warning);
    EXPECT_EQ(boxes()[0].text,
              "Not enough FLASH memory to reliably hold all drivers in list.\r\n"
              "6% minimum padding is recommended on memory space.\r\n"
              "Space available:  130862  Driver size + 6% pad:  130863.36\r\n"
              "You may need to download some of these drivers into RAM.\r\n"
              "Modify download list and try again.");
}

TEST_F(MemoryAllocation, FlashRoomForFewerDriversThanAsked) {
    f->main.location.select(1);
    dev().answer("diag:from:cre?", "2\n");
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 1000, 3));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Unable to create space for  3 drivers.");
    EXPECT_EQ(dev().messages, (Lines{"diag:from:cre  3", "diag:from:cre?"}));
}

TEST_F(MemoryAllocation, SixtyFourDriversPassSixtyFiveDoNot) {
    f->main.location.select(1);
    dev().answer("diag:from:cre?", "64\n");
    dev().answer("diag:from:ava?", "2000000\n");
    EXPECT_TRUE(allocateDriverMemory(f->ctx, 1000, 64));
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 1000, 65));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Only 64 drivers may be downloaded, you specified:  65.\r\nTry fewer drivers.");
    EXPECT_EQ(dev().messages.size(), 3u) << "nothing is sent for 65 drivers";
}

TEST_F(MemoryAllocation, RamCreatesExactlyTheTotalAndChecksItAfterTheRestart) {
    dev().answer("diag:dram:cre? max,max", "123456,64\n");  // equal is enough
    dev().answer("diag:dram:cre?", "123456\n");
    const double before = f->fake.clock.now;
    EXPECT_TRUE(allocateDriverMemory(f->ctx, 123456, 3));
    EXPECT_EQ(dev().messages,
              (Lines{"diag:dram:cre? max,max", "diag:dram:cre  123456, 3", "DIAG:BOOT", "diag:dram:cre?"}));
    EXPECT_EQ(f->progress.reboot1.text, "Rebooting .... back in  40 seconds.");
    EXPECT_GE(f->fake.clock.now - before, 40.0);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(MemoryAllocation, RamTooSmall) {
    dev().answer("diag:dram:cre? max,max", "123455,64\n");
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 123456, 3));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Not enough RAM memory to hold all drivers in list.\r\nTry fewer drivers.");
    EXPECT_EQ(dev().messages, Lines{"diag:dram:cre? max,max"});
}

TEST_F(MemoryAllocation, RamCreatedDiffers) {
    dev().answer("diag:dram:cre? max,max", "524288,64\n");
    dev().answer("diag:dram:cre?", "123400\n");
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 123456, 3));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Incorrect amount of RAM created, wanted:  123456 got:  123400");
}

TEST_F(MemoryAllocation, ReplyWithoutLineFeedIsReadAlone) {
    // "52" over the tail of "524288,64" must not read as 524288.
    dev().answer("diag:dram:cre? max,max", "524288,64\n");
    dev().answer("diag:dram:cre?", "52");
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 524288, 1));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Incorrect amount of RAM created, wanted:  524288 got:  52");
}

TEST_F(MemoryAllocation, FailedQueryShowsOnlyTheIoError) {
    f->main.location.select(1);  // "diag:from:cre?" gets no answer: a time-out
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 1000, 1));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "I/O error");
}

TEST_F(MemoryAllocation, ClosingTheMainWindowDuringTheRestartStopsThere) {
    dev().answer("diag:dram:cre? max,max", "524288,64\n");
    dev().answer("diag:dram:cre?", "1000\n");
    f->fake.pump.onEvents = [&] { f->main.abortRequested = true; };
    EXPECT_FALSE(allocateDriverMemory(f->ctx, 1000, 1));
    EXPECT_EQ(dev().messages, (Lines{"diag:dram:cre? max,max", "diag:dram:cre  1000, 1", "DIAG:BOOT"}));
    EXPECT_LT(f->fake.pump.waited, 40.0);
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace ferrowynd::download
