// updateMemUsage against a scripted module: the four queries, both usage boxes and every failure box.
#include "status/mem_usage.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::status {
namespace {

// Both usage boxes start with marker texts, so each test can tell which boxes updateMemUsage
// rewrote.
class MemUsage : public testing::Test {
protected:
    void SetUp() override {
        rig = test::SimFixture::withScriptedDevice();
        rig->openSession();
        rig->main.flashUsed.text = "old flash";
        rig->main.ramUsed.text = "old ram";
    }
    // Replies are taken in order, one per query; queueing fewer makes the next read time out.
    void replies(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) rig->device->queueReply(t);
    }
    std::string flash() const { return rig->main.flashUsed.text; }
    std::string ram() const { return rig->main.ramUsed.text; }
    std::unique_ptr<test::SimFixture> rig;
};

// The four queries go out in a fixed order, and each read asks for 40 bytes. Flash used is size
// minus available: 2097152 - 1048576 = 1048576. RAM used is the first number of the third reply,
// and the total is the first number of the fourth.
TEST_F(MemUsage, BothBoxes) {
    replies({"1048576\n", "2097152\n", "0,0\n", "524288,64\n"});
    updateMemUsage(rig->ctx);
    EXPECT_TRUE(rig->fake.box.shown.empty());
    EXPECT_EQ(flash(), " 1048576 /  2097152  bytes");
    EXPECT_EQ(ram(), " 0 /  524288  bytes");
    EXPECT_EQ(rig->device->messages, (std::vector<std::string>{"diag:from:ava?\n", "diag:from:size?\n",
                                                               "diag:dram:cre?\n", "diag:dram:cre? max,max\n"}));
    EXPECT_EQ(rig->device->reads, (std::vector<std::size_t>{40, 40, 40, 40}));
}

// 110 available out of a size of 100 gives 100 - 110 = -10, which is written with its sign.
TEST_F(MemUsage, MoreAvailableThanSizeGivesANegativeFigure) {
    replies({"110\n", "100\n", "65536,2\n", "524288,64\n"});
    updateMemUsage(rig->ctx);
    EXPECT_EQ(flash(), "-10 /  100  bytes");
    EXPECT_EQ(ram(), " 65536 /  524288  bytes");
}

// The fourth reply is read over the longer third one in the same buffer. Only the text up to its
// own line feed counts, giving 7.
TEST_F(MemUsage, ShortFourthReplyBehindALongerThird) {
    replies({"0\n", "0\n", "123456789,12345\n", "7,1\n"});
    updateMemUsage(rig->ctx);
    EXPECT_TRUE(rig->fake.box.shown.empty());
    EXPECT_EQ(ram(), " 123456789 /  7  bytes");
}

// A time-out on the third query shows the I/O error box, then a warning naming the command. The
// flash box has already been written; the RAM box keeps its old text.
TEST_F(MemUsage, ThirdQueryFails) {
    replies({"1048576\n", "2097152\n"});  // the third read times out
    rig->fake.box.expect();
    rig->fake.box.expect();
    updateMemUsage(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 2u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "I/O error");
    EXPECT_EQ(rig->fake.box.shown[1].title, "Unexpected Error");
    EXPECT_EQ(rig->fake.box.shown[1].text, "ERROR after sending diag:dram:cre?\n");
    EXPECT_EQ(rig->fake.box.shown[1].icon, ui::Icon::Warning);
    EXPECT_EQ(flash(), " 1048576 /  2097152  bytes");
    EXPECT_EQ(ram(), "old ram");
}

// A failing first write records no message and leaves both boxes unchanged.
TEST_F(MemUsage, FirstQueryFails) {
    rig->device->failNextWrite(visa::VI_ERROR_IO);
    rig->fake.box.expect();
    rig->fake.box.expect();
    updateMemUsage(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 2u);
    EXPECT_EQ(rig->fake.box.shown[1].text, "ERROR after sending diag:from:ava?\n");
    EXPECT_EQ(flash(), "old flash");
    EXPECT_EQ(ram(), "old ram");
    EXPECT_EQ(rig->device->messages.size(), 0u);
}

// A third reply without a comma stops everything before the fourth query, but the flash box has
// already been set to 0 of 0.
TEST_F(MemUsage, RamReplyWithoutComma) {
    replies({"0\n", "0\n", "65536\n"});
    rig->fake.box.expect();
    updateMemUsage(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    const test::Box& b = rig->fake.box.shown[0];
    EXPECT_EQ(b.title, "Communication Error");
    EXPECT_EQ(b.icon, ui::Icon::Warning);
    // The command stands on a line of its own; the whole 40-character buffer follows.
    std::string buffer = "65536\n";
    buffer += std::string(40 - buffer.size(), ' ');
    EXPECT_EQ(b.text, "Bad response from diag:dram:cre?\n\r\nExpected 'number,number'; got: " + buffer);
    EXPECT_EQ(flash(), " 0 /  0  bytes");
    EXPECT_EQ(ram(), "old ram");
    EXPECT_EQ(rig->device->messages.size(), 3u);
}

// Here the fourth reply lacks the comma, so the error names the max,max command and the RAM box is
// left alone.
TEST_F(MemUsage, CommaOnlyBehindTheLineFeedDoesNotCount) {
    replies({"0\n", "0\n", "65536,2\n", "524288\n"});
    rig->fake.box.expect();
    updateMemUsage(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].text.substr(0, 43), "Bad response from diag:dram:cre? max,max\n\r\n");
    EXPECT_EQ(ram(), "old ram");
}

// After a first reply with no number, only one query is sent. The second run fails at a third
// reply whose first field is not a number.
TEST_F(MemUsage, ReplyWithoutANumber) {
    replies({"ERROR\n"});
    rig->fake.box.expect();
    updateMemUsage(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "Communication Error");
    EXPECT_EQ(rig->fake.box.shown[0].text.substr(0, 35), "Bad response from diag:from:ava?\n\r\n");
    EXPECT_EQ(flash(), "old flash");
    EXPECT_EQ(rig->device->messages.size(), 1u);

    rig->fake.box.shown.clear();
    replies({"0\n", "0\n", "none,2\n"});
    rig->fake.box.expect();
    updateMemUsage(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "Communication Error");
    EXPECT_EQ(ram(), "old ram");
}

}  // namespace
}  // namespace ferrowynd::status
