// The driver list: splitting and cutting the reply, the segments, revision numbers, the look-up.
#include "status/driver_list.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::status {
namespace {

// A reply as the module leaves it in the 1054-character buffer of NULs.
std::string buffer(std::string reply) {
    // The parse is given the whole read buffer, not just the reply: "X\n" becomes 2 characters
    // followed by 1052 NULs, so every case also checks that this filler is ignored.
    reply.resize(1054, '\0');
    return reply;
}

// Four entries in the order RAM, ROM, ROM, FLASH, so the first ROM entry is at index 1 and the
// first FLASH entry at index 3; the parse, look-up and read tests all use it.
constexpr const char* kFour =
    "DRVA,INSTA,A.02.01,RAM;DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,ROM;DRVD,INSTD,A.06.00,FLASH";

// One parse case: the reply before the NUL filler is added, whether it is accepted, and the
// expected entries and segment starts.
struct ParseCase {
    const char* name;
    std::string reply;  // before the filler
    bool ok;
    std::vector<std::string> entries;
    int romStart;
    int flashStart;
};

class ParseDriverList : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDriverList, SplitsCutsAndFindsBoundaries) {
    const ParseCase& c = GetParam();
    const DriverListParse p = parseDriverList(buffer(c.reply));
    EXPECT_EQ(p.ok, c.ok);
    // Entries and romStart are compared only for accepted replies; flashStart is compared in every
    // case, so a rejected reply must still report -1.
    if (c.ok) {
        EXPECT_EQ(p.entries, c.entries);
        EXPECT_EQ(p.romStart, c.romStart);
    }
    EXPECT_EQ(p.flashStart, c.flashStart);
}

// The segment starts are the indices of the first ROM and the first FLASH entry, with -1 for no
// FLASH. An empty segment starts where the next one begins, so RamAndFlashNoRom gives romStart 1
// and flashStart 1. A last entry in RAM, an empty reply and a reply whose end is lost are all
// rejected; in CutShortByReadLength, 60 + 994 = 1054 characters fill the buffer exactly.
const ParseCase kParseCases[] = {
    {"RamRomFlash",
     std::string(kFour) + "\n",
     true,
     {"DRVA,INSTA,A.02.01,RAM", "DRVB,INSTB,A.01.00,ROM", "DRVC,INSTC,A.03.00,ROM", "DRVD,INSTD,A.06.00,FLASH"},
     1,
     3},
    {"NoFlash",
     "DRVA,INSTA,A.02.01,RAM;DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,ROM\n",
     true,
     {"DRVA,INSTA,A.02.01,RAM", "DRVB,INSTB,A.01.00,ROM", "DRVC,INSTC,A.03.00,ROM"},
     1,
     -1},
    {"RomOnly",
     "DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,ROM\n",
     true,
     {"DRVB,INSTB,A.01.00,ROM", "DRVC,INSTC,A.03.00,ROM"},
     0,
     -1},
    {"LastEntryRam", "DRVB,INSTB,A.01.00,ROM;DRVA,INSTA,A.02.01,RAM\n", false, {}, 0, -1},
    {"EmptyReply", "", false, {}, 0, -1},
    // FLASH drivers but no ROM driver: the ROM segment is empty and FLASH starts at its first entry.
    {"FlashOnly",
     "DRVD,INSTD,A.06.00,FLASH;DRVE,INSTE,A.01.00,FLASH\n",
     true,
     {"DRVD,INSTD,A.06.00,FLASH", "DRVE,INSTE,A.01.00,FLASH"},
     0,
     0},
    {"RamAndFlashNoRom",
     "DRVA,INSTA,A.02.01,RAM;DRVD,INSTD,A.06.00,FLASH\n",
     true,
     {"DRVA,INSTA,A.02.01,RAM", "DRVD,INSTD,A.06.00,FLASH"},
     1,
     1},
    // The cut keeps what stands up to the location word and drops whatever follows it.
    {"LastLocationCut",
     "DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,EEP,ROMX\r\n",
     true,
     {"DRVB,INSTB,A.01.00,ROM", "DRVC,INSTC,A.03.00,EEP,ROM"},
     0,
     -1},
    // A reply that fills the whole buffer has lost its end, and with it the location word.
    {"CutShortByReadLength", std::string(kFour).substr(0, 60) + std::string(994, 'x'), false, {}, 0, -1},
};

// Each case is named by its name field, which must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDriverList, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 22 is the length of the single entry, so the blanks fill the buffer to 1054 with no line feed.
// Unlike CutShortByReadLength, the entry keeps its location word and the trailing blanks are
// stripped, so the reply is accepted.
TEST(ParseDriverListBuffer, TrailingBlanksOfAFullBufferAreRemoved) {
    std::string b = std::string("DRVB,INSTB,A.01.00,ROM") + std::string(1054 - 22, ' ');
    const DriverListParse p = parseDriverList(b);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.entries, std::vector<std::string>{"DRVB,INSTB,A.01.00,ROM"});
}

// A driver entry and the number revisionNumber should read from its revision field.
struct RevisionCase {
    const char* name;
    const char* entry;
    float number;
};

class RevisionNumber : public testing::TestWithParam<RevisionCase> {};

// EXPECT_FLOAT_EQ allows a few units of float rounding, so values such as 1.02f and 10.05f compare
// with the parsed result.
TEST_P(RevisionNumber, ReadsTheMajorAndMinorNumber) {
    EXPECT_FLOAT_EQ(revisionNumber(GetParam().entry), GetParam().number);
}

// The number is read from at most six characters after "A." in the third comma field, and it stops
// where a number cannot go on. "A.01.0234" gives "01.023", which is 1.023, and "1.2.3," gives 1.2.
// A missing field, or one with no number, gives 0.
const RevisionCase kRevisionCases[] = {
    {"OnePointZeroTwo", "DRVA,INSTA,A.01.02,RAM", 1.02f},
    {"TenPointZeroFive", "DRVA,INSTA,A.10.05,RAM", 10.05f},
    {"BelowOne", "DRVA,INSTA,A.00.50,RAM", 0.5f},
    {"Whole", "DRVD,INSTD,A.06.00,FLASH", 6.0f},
    {"LastEntryAfterCut", "DRVD,INSTD,A.06.01", 6.01f},
    {"SixCharactersOnly", "D,I,A.01.0234,ROM", 1.023f},
    {"NoNumber", "DRVA,INSTA,REV,RAM", 0.0f},
    {"OneComma", "DRVA,INSTA", 0.0f},
    {"NoComma", "DRVA", 0.0f},
    {"EndsAtSecondComma", "DRVA,INSTA,", 0.0f},
    {"EndsInsideRevision", "DRVA,INSTA,A.", 0.0f},
    {"SecondPointEndsNumber", "D,I,A.1.2.3,RAM", 1.2f},
};

INSTANTIATE_TEST_SUITE_P(Cases, RevisionNumber, testing::ValuesIn(kRevisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first three commas split off name, instrument and revision. The location takes everything
// after the third comma, so a further comma stays in it ("EEP,ROM"). Fields whose separator is
// missing come back empty.
TEST(SplitDriverEntry, FieldsAndMissingSeparators) {
    DriverEntryFields f = splitDriverEntry("DRVA,INSTA,A.02.01,EEP,ROM");
    EXPECT_EQ(f.name, "DRVA");
    EXPECT_EQ(f.instrument, "INSTA");
    EXPECT_EQ(f.revision, "A.02.01");
    EXPECT_EQ(f.location, "EEP,ROM");

    f = splitDriverEntry("DRVA,INSTA");
    EXPECT_EQ(f.name, "DRVA");
    EXPECT_EQ(f.instrument, "INSTA");
    EXPECT_EQ(f.revision, "");
    EXPECT_EQ(f.location, "");

    f = splitDriverEntry("DRVA");
    EXPECT_EQ(f.name, "DRVA");
    EXPECT_EQ(f.instrument, "");
}

// Builds the state a read would leave, without a device: the parsed entries and both segment
// starts are copied straight from parseDriverList.
core::ProgramState stateOf(const std::string& reply) {
    core::ProgramState s;
    const DriverListParse p = parseDriverList(buffer(reply));
    s.g_driverList = p.entries;
    s.g_romStart = p.romStart;
    s.g_flashStart = p.flashStart;
    return s;
}

// A driver list with its stored segment starts, and the half-open [begin, end) index ranges that
// segmentsOf should derive from them.
struct SegmentCase {
    const char* name;
    std::vector<std::string> list;
    int romStart;
    int flashStart;
    IndexRange ram, rom, flash;
};

class SegmentsOf : public testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentsOf, StayInsideTheList) {
    const SegmentCase& c = GetParam();
    core::ProgramState s;
    s.g_driverList = c.list;
    s.g_romStart = static_cast<std::int16_t>(c.romStart);
    s.g_flashStart = static_cast<std::int16_t>(c.flashStart);
    const Segments seg = segmentsOf(s);
    // Any two empty ranges count as equal wherever they sit, so the cases only pin down where the
    // non-empty ranges lie.
    auto same = [](IndexRange a, IndexRange b) {
        return (a.empty() && b.empty()) || (a.begin == b.begin && a.end == b.end);
    };
    EXPECT_TRUE(same(seg.ram, c.ram)) << seg.ram.begin << ".." << seg.ram.end;
    EXPECT_TRUE(same(seg.rom, c.rom)) << seg.rom.begin << ".." << seg.rom.end;
    EXPECT_TRUE(same(seg.flash, c.flash)) << seg.flash.begin << ".." << seg.flash.end;
}

// RAM at index 0, ROM at indices 1 and 2, FLASH at indices 3 and 4.
const std::vector<std::string> kFive = {"a,RAM", "b,ROM", "c,ROM", "d,FLASH", "e,FLASH"};

// romStart ends RAM and flashStart ends ROM; a flashStart of -1 puts FLASH's empty range at the
// list end. A romStart of -1 with a non-empty list leaves RAM empty and makes every entry ROM. A
// romStart of 7 on a two-entry list is held to the list's end, so ROM and FLASH come out empty.
const SegmentCase kSegmentCases[] = {
    {"AllThree", kFive, 1, 3, {0, 1}, {1, 3}, {3, 5}},
    {"NoFlash", kFive, 1, -1, {0, 1}, {1, 5}, {5, 5}},
    {"NoRam", kFive, 0, 3, {0, 0}, {0, 3}, {3, 5}},
    {"FlashOnlyChoice", kFive, 0, 0, {0, 0}, {0, 0}, {0, 5}},
    {"NeverRead", {}, -1, -1, {0, 0}, {0, 0}, {0, 0}},
    // A rejected reply keeps an earlier g_romStart that may lie beyond the new list.
    {"StaleBoundaryBeyondList", {"a,RAM", "b,RAM"}, 7, -1, {0, 2}, {2, 2}, {2, 2}},
    {"RomStartUnsetWithList", {"a,RAM", "b,RAM"}, -1, -1, {0, 0}, {0, 2}, {2, 2}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SegmentsOf, testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A look-up case: the reply to parse, the text searched for, and the store, index and revision
// number expected.
struct FindCase {
    const char* name;
    std::string reply;
    const char* search;
    const char* store;
    int index;
    float revision;  // -1: unchanged
};

class FindLoadedDriver : public testing::TestWithParam<FindCase> {};

TEST_P(FindLoadedDriver, SearchesRamThenFlashThenRom) {
    const FindCase& c = GetParam();
    // The line feed is added here, as the module would end the reply.
    const core::ProgramState s = stateOf(c.reply + "\n");
    // revision and index start at -1 and 99, so a case can see whether findLoadedDriver wrote
    // them. On no match the index becomes -1 and the revision is left at -1.
    float revision = -1.0f;
    std::int16_t index = 99;
    EXPECT_EQ(findLoadedDriver(s, c.search, revision, index), c.store);
    EXPECT_EQ(index, c.index);
    EXPECT_FLOAT_EQ(revision, c.revision);
}

const std::string kFourText = kFour;
// Matching ignores case and accepts any substring of the entry, the instrument field included. The
// first hit in RAM wins, then FLASH, then ROM. So "DRV" finds index 0, with A.02.01 read as 2.01.
// DRVD, listed in both ROM (index 1) and FLASH (index 2), is reported as FLASH at 2. An empty name
// finds nothing.
const FindCase kFindCases[] = {
    {"FlashEntryAnyCase", kFourText, "drvd", "FLASH", 3, 6.0f},
    {"RomEntry", kFourText, "DRVC", "ROM", 2, 3.0f},
    {"SubstringMatchesFirstRam", kFourText, "DRV", "RAM", 0, 2.01f},
    {"InstrumentNameMatches", kFourText, "instb", "ROM", 1, 1.0f},
    {"NoMatch", kFourText, "QSW99", "???", -1, -1.0f},
    {"EmptyNameMatchesNothing", kFourText, "", "???", -1, -1.0f},
    {"RamBeforeFlash", "DRVD,INSTD,A.01.00,RAM;DRVB,INSTB,A.01.00,ROM;DRVD,INSTD,A.06.00,FLASH", "DRVD", "RAM", 0,
     1.0f},
    {"FlashBeforeRom", "DRVB,X,A.01.00,ROM;DRVD,I,A.02.00,ROM;DRVD,I,A.07.00,FLASH", "DRVD", "FLASH", 2, 7.0f},
    {"FlashOnlyList", "DRVD,INSTD,A.06.00,FLASH;DRVE,INSTE,A.01.00,FLASH", "DRVE", "FLASH", 1, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(Cases, FindLoadedDriver, testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test starts from a stored one-entry list with romStart 0 and flashStart 5, so it can see
// whether a failed read leaves them as they were.
class ReadDriverList : public testing::Test {
protected:
    void SetUp() override {
        rig = test::SimFixture::withScriptedDevice();
        rig->openSession();
        rig->state.g_driverList = {"OLD,OLD,A.01.00,ROM"};
        rig->state.g_romStart = 0;
        rig->state.g_flashStart = 5;
    }
    std::unique_ptr<test::SimFixture> rig;
};

// The module is identified with *IDN? before the list is asked for, and each read asks for 1054
// bytes. The model field Q6706B leaves 6706 as g_moduleType.
TEST_F(ReadDriverList, IdentifiesThenReadsTheList) {
    rig->device->queueReply("TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    rig->device->queueReply(std::string(kFour) + "\n");
    EXPECT_TRUE(readDriverList(rig->ctx));
    EXPECT_EQ(rig->device->messages, (std::vector<std::string>{"*IDN?", "DIAG:DRIV:LIST?"}));
    EXPECT_EQ(rig->device->reads, (std::vector<std::size_t>{1054, 1054}));
    EXPECT_EQ(rig->state.g_driverList.size(), 4u);
    EXPECT_EQ(rig->state.g_driverList.back(), "DRVD,INSTD,A.06.00,FLASH");
    EXPECT_EQ(rig->state.g_romStart, 1);
    EXPECT_EQ(rig->state.g_flashStart, 3);
    EXPECT_EQ(rig->state.g_moduleType, 6706);
}

// A rejected list shows no message box and returns false; flashStart becomes -1 while romStart is
// left at the 0 set in SetUp.
TEST_F(ReadDriverList, RejectedReplyShowsNothing) {
    rig->device->queueReply("Q6705\n");
    rig->device->queueReply("DRVB,INSTB,A.01.00,ROM;DRVA,INSTA,A.02.01,RAM\n");
    EXPECT_FALSE(readDriverList(rig->ctx));
    EXPECT_TRUE(rig->fake.box.shown.empty());
    EXPECT_EQ(rig->state.g_flashStart, -1);
    EXPECT_EQ(rig->state.g_romStart, 0);
}

// Over 1100 characters are queued but only 1054 are read, so the last entry and the line feed are
// lost. The reply is rejected as in CutShortByReadLength, without a box.
TEST_F(ReadDriverList, ReplyLongerThanTheReadIsRejected) {
    std::string reply;
    while (reply.size() < 1100) reply += "DRVB,INSTB,A.01.00,ROM;";
    reply += "DRVZ,INSTZ,A.01.00,ROM\n";
    rig->device->queueReply("Q6705\n");
    rig->device->queueReply(reply);
    EXPECT_FALSE(readDriverList(rig->ctx));
    EXPECT_TRUE(rig->fake.box.shown.empty());
}

// Two failures in a row, each preceded by box.expect(): an unrecognised identification, then a
// list query with no reply queued. The second shows "I/O error", and neither changes the stored
// list or its boundaries.
TEST_F(ReadDriverList, FailuresKeepListAndBoundaries) {
    // Not identified.
    rig->device->queueReply("SOMEONE ELSE\n");
    rig->fake.box.expect();
    EXPECT_FALSE(readDriverList(rig->ctx));
    // The list query times out.
    rig->device->queueReply("Q6705\n");
    rig->fake.box.expect();
    EXPECT_FALSE(readDriverList(rig->ctx));
    ASSERT_EQ(rig->fake.box.shown.size(), 2u);
    EXPECT_EQ(rig->fake.box.shown[1].title, "I/O error");
    EXPECT_EQ(rig->state.g_driverList, std::vector<std::string>{"OLD,OLD,A.01.00,ROM"});
    EXPECT_EQ(rig->state.g_romStart, 0);
    EXPECT_EQ(rig->state.g_flashStart, 5);
}

}  // namespace
}  // namespace ferrowynd::status
