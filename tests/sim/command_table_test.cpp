// The module's command table, asked through the built-in VISA over the virtual bus.
#include "sim_session.h"

#include "sim/command_text.h"
#include "sim/incoming_message.h"

#include <gtest/gtest.h>

namespace ferrowynd::test {
namespace {

using visa::VI_ERROR_TMO;
using visa::VI_SUCCESS;
using visa::VI_SUCCESS_MAX_CNT;

// One row of the parameterized table: name becomes the test's suffix through the generator below,
// command is written once with END, and reply is compared byte for byte with what a single read
// returns.
struct CommandCase {
    const char* name;
    const char* command;
    const char* reply;  // nullptr: no reply, the read times out
};

// Replies of the default scenario's Q6706 at GPIB0::9::0, in the forms the program parses.
constexpr CommandCase kCommands[] = {
    {"Idn", "*IDN?", "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n"},
    {"IdnLowerCaseWithLineFeed", "*idn?\n", "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n"},
    {"DriverList", "DIAG:DRIV:LIST?",
     "QSW11,Q6411B,A.02.01,RAM;QPS40,Q6440A,A.01.00,RAM;QDG50,Q6450A,A.01.00,ROM;QTR61,Q6461A,A.02.00,ROM;"
     "QDM05,Q6405A,A.01.02,FLASH;QCT13,Q6413A,A.01.03,FLASH\n"},
    {"DeviceCount", "VXI:CONF:DNUM?", "9\n"},
    {"LogicalAddresses", "VXI:CONF:DLAD?", "0,8,16,24,32,40,48,64,72\n"},
    {"DeviceAsTheProgramAsks", "VXI:CONF:DLIS?  24", "24,3,4095,521,REG,A16,50688,64,READY\n"},
    {"DeviceOneBlank", "VXI:CONF:DLIS? 8", "8,1,4095,513,REG,A16,49664,64,READY\n"},
    {"DeviceNoBlankLowerCase", "vxi:conf:dlis?16\n", "16,2,4095,517,REG,A16,50176,64,READY\n"},
    {"DeviceConfigurationError", "VXI:CONF:DLIS?  40", "40,5,4095,525,REG,A16,51712,64,CNFG ERROR: 3\n"},
    {"DeviceExtendedInA24", "VXI:CONF:DLIS?  64", "64,7,4095,533,EXT,A24,2097152,65536,READY\n"},
    {"DeviceWrittenWhole", "VXI:CONF:DLIS?  72", "72,8,4095,1301,MSG,A16,0,0,READY\n"},
    {"DeviceCommandModule", "VXI:CONF:DLIS?  0", "0,0,4095,6706,MSG,A16,49152,64,READY\n"},
    {"NoSuchDevice", "VXI:CONF:DLIS?  99", nullptr},
    {"DeviceWithoutAddress", "VXI:CONF:DLIS?", nullptr},
    {"FlashFree", "diag:from:ava?\n", "2025472\n"},
    {"FlashSize", "diag:from:size?\n", "2097152\n"},
    {"RamCreated", "diag:dram:cre?\n", "65536,2\n"},
    {"RamLargest", "diag:dram:cre? max,max\n", "524288,64\n"},
    {"RamLargestCapitals", "DIAG:DRAM:CRE? MAX, MAX", "524288,64\n"},
    {"RamOtherParameter", "diag:dram:cre? min,min\n", nullptr},
    {"NramSegment", "diag:nram:cre?", "0\n"},
    {"RamDiskSegment", "diag:rdisk:cre?", "0\n"},
    {"FlashRoom", "diag:from:cre?", "8\n"},
    {"UnknownQuery", "SYST:ERR?", nullptr},
    {"CommandWithoutReply", "DIAG:DRIV:INST", nullptr},
};

// Holds no state of its own; every row builds a fresh SimSession, so no reply or partial command
// carries from one row into the next.
class CommandTable : public testing::TestWithParam<CommandCase> {};

// Each row writes once and reads up to 1054 bytes; every expected reply is shorter than that, so a
// whole reply comes back as VI_SUCCESS rather than VI_SUCCESS_MAX_CNT.
TEST_P(CommandTable, AnswersInTheFormTheProgramParses) {
    SimSession s(sim::defaultScenario());
    const CommandCase& c = GetParam();
    // ASSERT rather than EXPECT, so a refused write ends the row before the read can report a
    // misleading time-out.
    ASSERT_EQ(s.write(c.command), VI_SUCCESS);
    Reply r = s.read(1054);
    if (c.reply) {
        EXPECT_EQ(r.status, VI_SUCCESS);
        EXPECT_EQ(r.data, c.reply);
    } else {
        // A null reply in the table selects this branch; a read that times out must also return no
        // bytes at all, not part of a reply.
        EXPECT_EQ(r.status, VI_ERROR_TMO);
        EXPECT_EQ(r.data, "");
    }
}

// The row's name becomes the test name, so each name in kCommands must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(DefaultScenario, CommandTable, testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Worked through device 40: its reply has "CNFG ERROR:" at index 31, the blank at 42 and the digit
// '3' at 43 (p + 12). The second device's reply is checked only for where the number sits.
TEST(CommandTable, ConfigurationErrorNumberStandsWhereTheSurveyReadsIt) {
    SimSession s(sim::defaultScenario());
    for (const char* command : {"VXI:CONF:DLIS?  40", "VXI:CONF:DLIS?  48"}) {
        Reply r = s.query(command);
        std::size_t p = r.data.find("CNFG ERROR:");
        ASSERT_NE(p, std::string::npos) << command;
        EXPECT_GE(p, 19u) << "at or after the 20th character";
        // Guards the index used on the next line, so a reply that ends right after the colon fails
        // here instead of reading past the string.
        ASSERT_LT(p + 12, r.data.size());
        EXPECT_TRUE(r.data[p + 12] >= '0' && r.data[p + 12] <= '9') << r.data;
    }
}

// A count of 10 cuts the 150-odd-byte driver list after "QSW11,Q641" and reports
// VI_SUCCESS_MAX_CNT; the module then holds nothing more for the next read.
TEST(CommandTable, ReadReturnsAtMostTheCountAndDropsTheRest) {
    SimSession s(sim::defaultScenario());
    ASSERT_EQ(s.write("DIAG:DRIV:LIST?"), VI_SUCCESS);
    Reply first = s.read(10);
    EXPECT_EQ(first.status, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(first.data, "QSW11,Q641");
    Reply rest = s.read(1054);
    EXPECT_EQ(rest.status, VI_ERROR_TMO) << "the rest of a cut reply is discarded";

    // Exactly the reply's length still ends with END.
    Reply exact = s.query("VXI:CONF:DNUM?", 2);
    // A count of 2 equals the length of "9\n", so the reply is not cut: MAX_CNT comes only when
    // the count is smaller than the reply.
    EXPECT_EQ(exact.status, VI_SUCCESS);
    EXPECT_EQ(exact.data, "9\n");
}

// The module keeps at most one reply: the *IDN? answer is overwritten by the second command's
// before anything reads it, and a reply is gone once read.
TEST(CommandTable, AReplyIsReadOnceAndANewCommandReplacesAnUnreadOne) {
    SimSession s(sim::defaultScenario());
    EXPECT_EQ(s.read().status, VI_ERROR_TMO) << "nothing asked yet";
    ASSERT_EQ(s.write("*IDN?"), VI_SUCCESS);
    ASSERT_EQ(s.write("VXI:CONF:DNUM?"), VI_SUCCESS);
    Reply r = s.read();
    EXPECT_EQ(r.data, "9\n");
    EXPECT_EQ(s.read().status, VI_ERROR_TMO);
}

TEST(CommandTable, ACommandMaySpanWritesUntilEnd) {
    SimSession s(sim::defaultScenario());
    // The false argument sends without END, so the module keeps collecting bytes; it parses only
    // when a write with END completes the command.
    ASSERT_EQ(s.write("VXI:CONF:", false), VI_SUCCESS);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO) << "no END yet: nothing to answer";
    ASSERT_EQ(s.write("DNUM?", true), VI_SUCCESS);
    EXPECT_EQ(s.read().data, "9\n");
}

// A module holds a command of a few kilobytes at most; a longer one is refused whole, not cut and run.
TEST(CommandTable, CommandsLongerThanTheModuleHoldsAreRefused) {
    SimSession s(sim::defaultScenario());
    // "VXI:CONF:DLIS?" is 14 bytes, the blanks kMaxCommandLength - 16 and "24" two more, so the
    // string is exactly the limit and, with leading blanks skipped, still asks about device 24.
    const std::string longest = "VXI:CONF:DLIS?" + std::string(sim::kMaxCommandLength - 16, ' ') + "24";
    ASSERT_EQ(longest.size(), sim::kMaxCommandLength);
    EXPECT_EQ(s.query(longest).data, "24,3,4095,521,REG,A16,50688,64,READY\n");
    ASSERT_EQ(s.write(longest.substr(0, 5000), false), VI_SUCCESS);
    ASSERT_EQ(s.write(longest.substr(5000) + "\n", true), VI_SUCCESS);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO) << "one byte more";
    EXPECT_NE(s.module().lastNote().find("Command refused: 8193 bytes"), std::string::npos) << s.module().lastNote();
    // A setting command past the limit: were it run, the Flash room would read 3, so the unchanged
    // 8 shows it was refused whole.
    ASSERT_EQ(s.write("diag:from:cre 3" + std::string(sim::kMaxCommandLength, ' ')), VI_SUCCESS);
    EXPECT_EQ(s.query("diag:from:cre?").data, "8\n") << "not acted on";
}

// With the front-panel switch at Load the module answers *IDN? with LOADER; setting it back to Run
// restores the normal identification.
TEST(CommandTable, SwitchAtLoadAnswersLoader) {
    SimSession s(sim::defaultScenario());
    s.module().setSwitchLoad(true);
    EXPECT_EQ(s.query("*IDN?").data, "LOADER\n");
    s.module().setSwitchLoad(false);
    EXPECT_EQ(s.query("*IDN?").data, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
}

TEST(CommandTable, SecondModuleAndOtherInstrumentsAnswerIdentification) {
    // The second module at GPIB0::10::0 has its own identification, driver list and NRAM segment,
    // independent of the module at 9.
    SimSession s(sim::defaultScenario(), "GPIB0::10::0");
    EXPECT_EQ(s.query("*IDN?").data, "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(s.query("DIAG:DRIV:LIST?").data, "QPS40,Q6440A,A.01.01,RAM;QDG50,Q6450A,A.01.00,ROM\n");
    EXPECT_EQ(s.query("diag:nram:cre?").data, "4096\n");
    // Reopening the session on a plain instrument: it answers *IDN? but none of the VXI
    // configuration queries.
    s.open("GPIB0::22::INSTR");
    EXPECT_EQ(s.query("*IDN?").data, "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n");
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").status, VI_ERROR_TMO);
}

// A plain instrument holds only the start of a message: a message sent in pieces is still understood,
// and one that only ends in "*IDN?" is not that question (its bytes were never all kept).
TEST(CommandTable, APlainInstrumentKeepsOnlyTheStartOfAMessage) {
    SimSession s(sim::defaultScenario(), "GPIB0::22::INSTR");
    ASSERT_EQ(s.write("*ID", false), VI_SUCCESS);
    // The first write had no END, so "*ID" and "N?\r\n" form one message; the trailing carriage
    // return and line feed do not spoil the match.
    ASSERT_EQ(s.write("N?\r\n"), VI_SUCCESS);
    EXPECT_EQ(s.read().data, "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n");
    const std::string piece(64 * 1024, 'x');
    // 64 pieces of 64 KiB without END make 4 MiB of 'x' ahead of "*IDN?", so the message the
    // instrument keeps starts with 'x' and is not a question.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(s.write(piece, false), VI_SUCCESS);
    ASSERT_EQ(s.write("*IDN?"), VI_SUCCESS);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO);
    // After END the instrument's buffer starts empty, so a fresh *idn? in lower case is answered
    // normally.
    EXPECT_EQ(s.query("*idn?").data, "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n") << "the next message starts afresh";
}

// The search of the address window: only the two command modules are offered.
TEST(CommandTable, AutoFindSearchOffersOnlyTheCommandModules) {
    SimSession s(sim::defaultScenario());
    visa::ViSession rm = 0;
    ASSERT_EQ(s.visa().viOpenDefaultRM(&rm), VI_SUCCESS);
    visa::ViFindList list = 0;
    visa::ViUInt32 count = 0;
    char desc[visa::VI_FIND_BUFLEN] = {};
    // viFindRsrc returns the first description in desc and the total in count; the loop below
    // fetches the remaining count - 1 with viFindNext.
    ASSERT_EQ(s.visa().viFindRsrc(rm, "GPIB[0-9]*::?*::?*::INSTR", &list, &count, desc), VI_SUCCESS);
    std::vector<std::string> found{desc}, offered;
    for (visa::ViUInt32 i = 1; i < count; ++i) {
        ASSERT_EQ(s.visa().viFindNext(list, desc), VI_SUCCESS);
        found.push_back(desc);
    }
    for (const auto& d : found)
        if (d.find("::0::INSTR", 3) != std::string::npos) offered.push_back(d);
    EXPECT_EQ(offered, (std::vector<std::string>{"GPIB0::9::0::INSTR", "GPIB0::10::0::INSTR"}));
    EXPECT_EQ(std::count(found.begin(), found.end(), "GPIB0::9::1::INSTR"), 1) << "found, but not offered";
    // The find list is closed before the resource manager that opened it.
    s.visa().viClose(list);
    s.visa().viClose(rm);
}

// One expectation for splitCommand: the raw command, the header it should yield and the parameter
// text left after it.
struct SplitCase {
    const char* name;
    const char* command;
    const char* header;
    const char* params;
};

// Headers come out in capitals without the line feed; parameters lose surrounding blanks, a
// question mark ends the header even with no blank after it, and an empty command gives two empty
// parts.
constexpr SplitCase kSplits[] = {
    {"Plain", "*IDN?", "*IDN?", ""},
    {"LineFeed", "diag:from:ava?\n", "DIAG:FROM:AVA?", ""},
    {"TwoBlanks", "VXI:CONF:DLIS?  24", "VXI:CONF:DLIS?", "24"},
    {"NoBlankAfterQuestionMark", "VXI:CONF:DLIS?24", "VXI:CONF:DLIS?", "24"},
    {"Pair", "diag:dram:cre  70968, 3\n", "DIAG:DRAM:CRE", "70968, 3"},
    {"Empty", "", "", ""},
};

class CommandSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandSplit, HeaderInCapitalsAndTrimmedParameters) {
    sim::CommandParts p = sim::splitCommand(GetParam().command);
    EXPECT_EQ(p.header, GetParam().header);
    EXPECT_EQ(p.params, GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandSplit, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// leadingInteger skips blanks, reads a sign and digits and ignores what follows, but gives nullopt
// when a digit is not first or the value overflows; integerPair needs exactly two comma-separated
// integers, so a single number or trailing text such as " drivers" is refused.
TEST(CommandSplit, NumbersAreReadLeniently) {
    EXPECT_EQ(sim::leadingInteger("  24"), 24);
    EXPECT_EQ(sim::leadingInteger(" -3x"), -3);
    EXPECT_EQ(sim::leadingInteger("x3"), std::nullopt);
    EXPECT_EQ(sim::leadingInteger(""), std::nullopt);
    EXPECT_EQ(sim::leadingInteger("99999999999999999999"), std::nullopt);
    EXPECT_EQ(sim::integerPair(" 123456, 3"), std::make_pair(123456LL, 3LL));
    EXPECT_EQ(sim::integerPair("123456"), std::nullopt);
    EXPECT_EQ(sim::integerPair("12,3 drivers"), std::nullopt);
}

}  // namespace
}  // namespace ferrowynd::test
