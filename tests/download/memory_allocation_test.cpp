// Driver memory: the Flash and RAM command sequences, the checks on the module's answers, the boxes.
#include "download/memory_allocation.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::SimFixture;
using Lines = std::vector<std::string>;

// Each test opens a session on a scripted device that answers only the queries a test scripts.
class MemoryAllocation : public testing::Test {
protected:
    void SetUp() override { f->openSession(); }
    test::ScriptedDevice& dev() { return *f->device; }
    const std::vector<test::Box>& boxes() { return f->fake.box.shown; }
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
};

// Flash creates room for the driver count, reads the count back, then checks the space against the
// total plus 6%. 130863.36 equals 1.06 × 123456, and equal space passes. Both replies use 50-byte
// reads, and no restart text is shown.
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

// 64 drivers pass. 65 are refused before anything is sent, so the three messages are all from the
// first call.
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

// The max query's 123456 equals the total, which is enough. RAM is then created at exactly the
// total and count, the module restarts, and the fake clock advances at least 40 seconds before the
// size is read back.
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

// ---- Refusals: one box with the warning icon, and nothing sent after the answer that failed ----

struct Refusal {
    // Used as the test name by the instantiation below.
    const char* name;
    int location;  // 0 RAM, 1 Flash ROM
    // Scripted replies as command and reply pairs; a command left out here times out.
    std::vector<std::pair<std::string, std::string>> answers;
    std::int64_t total;
    int count;
    std::string title;
    std::string text;  // for an I/O error, what follows the library's line on the status
    // Everything sent, in order, ending with the command whose answer failed.
    Lines messages;
};

// In the first case, 130862 available is less than 130863.36 needed. Later cases cover a short
// driver count, a time-out, too little maximum RAM, and a read-back that differs.
std::vector<Refusal> refusals() {
    const std::string ramMax = "diag:dram:cre? max,max";
    return {
        {"FlashOneByteShortGivesTheFiveLineBox",
         1,
         {{"diag:from:cre?", "3\n"}, {"diag:from:ava?", "130862\n"}},
         123456,
         3,
         "Memory Size Error",
         "Not enough FLASH memory to reliably hold all drivers in list.\r\n"
         "6% minimum padding is recommended on memory space.\r\n"
         "Space available:  130862  Driver size + 6% pad:  130863.36\r\n"
         "You may need to download some of these drivers into RAM.\r\n"
         "Modify download list and try again.",
         {"diag:from:cre  3", "diag:from:cre?", "diag:from:ava?"}},
        {"FlashRoomForFewerDriversThanAsked",
         1,
         {{"diag:from:cre?", "2\n"}},
         1000,
         3,
         "Memory Size Error",
         "Unable to create space for  3 drivers.",
         {"diag:from:cre  3", "diag:from:cre?"}},
        {"FlashQueryGetsNoAnswer",
         1,
         {},
         1000,
         1,
         "I/O error",
         "Got error reading response in visaEnter.",
         {"diag:from:cre  1", "diag:from:cre?"}},
        {"RamTooSmall",
         0,
         {{ramMax, "123455,64\n"}},
         123456,
         3,
         "Memory Size Error",
         "Not enough RAM memory to hold all drivers in list.\r\nTry fewer drivers.",
         {ramMax}},
        {"RamCreatedDiffers",
         0,
         {{ramMax, "524288,64\n"}, {"diag:dram:cre?", "123400\n"}},
         123456,
         3,
         "Memory Size Error",
         "Incorrect amount of RAM created, wanted:  123456 got:  123400",
         {ramMax, "diag:dram:cre  123456, 3", "DIAG:BOOT", "diag:dram:cre?"}},
        // "52" over the tail of "524288,64" must not read as 524288.
        {"RamReplyWithoutLineFeedIsReadAlone",
         0,
         {{ramMax, "524288,64\n"}, {"diag:dram:cre?", "52"}},
         524288,
         1,
         "Memory Size Error",
         "Incorrect amount of RAM created, wanted:  524288 got:  52",
         {ramMax, "diag:dram:cre  524288, 1", "DIAG:BOOT", "diag:dram:cre?"}},
    };
}

class MemoryRefusal : public MemoryAllocation, public testing::WithParamInterface<Refusal> {};

TEST_P(MemoryRefusal, ShowsOneBoxAndStops) {
    const Refusal& c = GetParam();
    f->main.location.select(c.location);
    for (const auto& [command, reply] : c.answers) dev().answer(command, reply);
    f->fake.box.expect();
    EXPECT_FALSE(allocateDriverMemory(f->ctx, c.total, c.count));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, c.title);
    std::string text = boxes()[0].text;
    // An I/O error box starts with a line from the library. That line is dropped through its
    // "\r\n" so only the fixed part is compared.
    if (c.title == "I/O error") {
        const std::size_t cut = text.find("\r\n");
        ASSERT_NE(cut, std::string::npos) << text;
        text.erase(0, cut + 2);
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(boxes()[0].buttons, ui::Buttons::Ok);
    EXPECT_EQ(boxes()[0].icon, ui::Icon::Warning);
    EXPECT_EQ(dev().messages, c.messages);
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(Table, MemoryRefusal, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// The pump raises the abort flag at the first event during the restart wait. The sequence stops
// after DIAG:BOOT without reading the size back, before the 40 seconds pass and with no box.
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
