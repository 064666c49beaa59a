// Rows of the STEP 1 list: the overwrite rule, instrument rows and the rows of unused drivers.
#include "status/status_rows.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ferrowynd::status {
namespace {

using test::xrefEntry;

// A row spelled out cell by cell: texts placed at their columns on a given start.
std::string rowOf(std::string start, std::initializer_list<std::pair<std::size_t, std::string>> cells) {
    // Columns are 1-based, so a cell at column 7 starts at index 6. replace keeps the length only
    // if every text fits within 60 characters, which the size check catches.
    for (const auto& [col, text] : cells) start.replace(col - 1, text.size(), text);
    EXPECT_EQ(start.size(), 60u);
    return start;
}
std::string blankRow(std::initializer_list<std::pair<std::size_t, std::string>> cells) {
    return rowOf(std::string(60, ' '), cells);
}
// Rows for loaded drivers start with " --- " in columns 1 to 5 in place of a logical address.
std::string dashRow(std::initializer_list<std::pair<std::size_t, std::string>> cells) {
    return rowOf(" --- " + std::string(55, ' '), cells);
}

struct WriteCase {
    const char* name;
    std::size_t col;
    const char* text;
    std::size_t limit;
    const char* expectTail;  // columns 50 to 60 afterwards, on a row of "abcdefghij..." letters
};

class WriteField : public testing::TestWithParam<WriteCase> {};

// writeField writes at most limit characters from its 1-based column and cuts them at column 60,
// so the row never changes length and columns 1 to 49 stay untouched. Column 58 leaves room for
// three of six characters, and column 61 or an empty text leaves the row as it was.
TEST_P(WriteField, OverwritesWithoutChangingTheLength) {
    std::string row;
    // 26 letters repeated make neighbouring columns differ, so a misplaced write shows in the
    // tail.
    for (int i = 0; i < 60; ++i) row += static_cast<char>('a' + i % 26);
    const std::string before = row;
    writeField(row, GetParam().col, GetParam().text, GetParam().limit);
    ASSERT_EQ(row.size(), 60u);
    EXPECT_EQ(row.substr(49), GetParam().expectTail);
    EXPECT_EQ(row.substr(0, 49), before.substr(0, 49));
}

// Columns 50..60 of the letter row read "xyzabcdefgh".
const WriteCase kWriteCases[] = {
    {"Whole", 52, "123", 3, "xy123cdefgh"},
    {"Limited", 52, "12345", 2, "xy12bcdefgh"},
    {"CutAtColumn60", 58, "123456", 6, "xyzabcde123"},
    {"LastColumn", 60, "9", 1, "xyzabcdefg9"},
    {"BeyondTheRow", 61, "9", 1, "xyzabcdefgh"},
    {"EmptyText", 55, "", 6, "xyzabcdefgh"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteField, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The four cells that splitXrefEntry should cut out of a cross-reference entry.
struct XrefFieldsCase {
    const char* name;
    std::string entry;
    const char* instrument;
    const char* fileName;
    const char* revision;
    const char* size;
};

class SplitXrefEntry : public testing::TestWithParam<XrefFieldsCase> {};

// Fields are taken by position: the file name from column 42, then the revision and the size, each
// ended by ";". The instrument is the name text up to and including its first blank; a name with
// no blank, as in NameFillsItsColumns, gives the whole rest of the entry. Cutting an entry at 49
// or 57 characters drops a separator and leaves the later fields empty. With no ";" at all, every
// field is empty.
TEST_P(SplitXrefEntry, TakesFieldsByPosition) {
    const XrefFieldsCase& c = GetParam();
    const XrefRowFields f = splitXrefEntry(c.entry);
    EXPECT_EQ(f.instrument, c.instrument);
    EXPECT_EQ(f.fileName, c.fileName);
    EXPECT_EQ(f.revision, c.revision);
    EXPECT_EQ(f.size, c.size);
}

const XrefFieldsCase kXrefFieldCases[] = {
    {"WellFormed", xrefEntry(513, "Q6411B 8-channel switch", "QSW11.DU", "A.02.01", "40000"), "Q6411B ", "QSW11.DU",
     "A.02.01", "40000"},
    {"NameFillsItsColumns", xrefEntry(513, std::string(33, 'N'), "QSW11.DU", "A.02.01", "40000"),
     "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN;QSW11.DU;A.02.01;40000", "QSW11.DU", "A.02.01", "40000"},
    {"NoSizeSeparator", xrefEntry(513, "Q6411B x", "QSW11.DU", "A.02.01", "").substr(0, 57), "Q6411B ", "QSW11.DU",
     "A.02.01", ""},
    {"NoRevisionSeparator", xrefEntry(513, "Q6411B x", "QSW11.DU", "", "").substr(0, 49), "Q6411B ", "QSW11.DU", "",
     ""},
    {"ShorterThanColumn42", "   513;Q6411B switch", "Q6411B ", "", "", ""},
    {"NoSemicolonAtAll", "just some text without separators", "", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitXrefEntry, testing::ValuesIn(kXrefFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// setTable fills g_infoTable from index 0 and sets g_infoTableLen to match; setList stores a
// driver list with its segment starts.
class StatusRows : public testing::Test {
protected:
    void SetUp() override { rig = test::SimFixture::withScriptedDevice(); }
    core::ProgramState& state() { return rig->state; }
    void setTable(const std::vector<std::string>& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) state().g_infoTable[i] = entries[i];
        state().g_infoTableLen = static_cast<std::int16_t>(entries.size());
    }
    void setList(std::vector<std::string> list, int romStart, int flashStart) {
        state().g_driverList = std::move(list);
        state().g_romStart = static_cast<std::int16_t>(romStart);
        state().g_flashStart = static_cast<std::int16_t>(flashStart);
    }
    std::unique_ptr<test::SimFixture> rig;
};

TEST_F(StatusRows, UnknownInstrumentRow) {
    std::string row = instrumentRow();
    // With -1 in place of a table index, the row is filled as UNKNOWN with question marks and
    // MISSING!, and "?" is returned.
    EXPECT_EQ(buildMssg(rig->ctx, row, 24, -1, 0), "?");
    EXPECT_EQ(row, " 24   UNKNOWN      ?????????     ???????    MISSING!      0 ");
}

TEST_F(StatusRows, InstrumentRowFromTheCrossReference) {
    setTable({xrefEntry(517, "Q6412A counter, 2 channels", "QCT12.DU", "A.01.03", "52000"),
              xrefEntry(513, "Q6411B 8-channel switch", "QSW11.DU", "A.02.01", "40000")});
    std::string row = instrumentRow();
    // The fourth argument picks table entry 1, and the return is the file name without ".DU". The
    // address is right-aligned in columns 1 and 2, and the size is right-aligned in six columns
    // from column 55.
    EXPECT_EQ(buildMssg(rig->ctx, row, 8, 1, 1), "QSW11");
    EXPECT_EQ(row, blankRow({{1, " 8"}, {7, "Q6411B "}, {20, "QSW11.DU"}, {34, "A.02.01"}, {55, " 40000"}}));
}

// Sizes shorter than six characters are padded on the left; longer ones keep their first six
// characters, so 12345678 gives 123456.
TEST_F(StatusRows, SizeCellIsRightAlignedOrCut) {
    setTable({xrefEntry(1, "A x", "A.DU", "A.01.00", "4000"), xrefEntry(2, "B x", "B.DU", "A.01.00", "12345678")});
    std::string row = instrumentRow();
    buildMssg(rig->ctx, row, 1, 0, 1);
    EXPECT_EQ(row.substr(54), "  4000");
    row = instrumentRow();
    buildMssg(rig->ctx, row, 1, 1, 1);
    EXPECT_EQ(row.substr(54), "123456");
}

// An entry cut after its file name still gives the name QSW11, with revision and size left blank.
// A two-character file name gives an empty return, while its cell still shows AB.
TEST_F(StatusRows, MalformedCrossReferenceEntryShowsWhatCanBeRead) {
    // Stored by a load that stopped at it: no ";" after the file name, and a file name of two characters.
    setTable({xrefEntry(513, "Q6411B switch", "QSW11.DU", "", "").substr(0, 49),
              xrefEntry(514, "Q6412 x", "AB", "A.01.00", "10")});
    std::string row = instrumentRow();
    EXPECT_EQ(buildMssg(rig->ctx, row, 8, 0, 1), "QSW11");
    EXPECT_EQ(row, blankRow({{1, " 8"}, {7, "Q6411B "}, {20, "QSW11.DU"}}));
    row = instrumentRow();
    EXPECT_EQ(buildMssg(rig->ctx, row, 9, 1, 1), "");
    EXPECT_EQ(row, blankRow({{1, " 9"}, {7, "Q6412 "}, {20, "AB"}, {34, "A.01.00"}, {55, "    10"}}));
}

// A driver list, the index to show, and the whole 60-column row expected.
struct DriverRowCase {
    const char* name;
    std::vector<std::string> list;
    int idx;
    std::string expect;
};

class ProcessDriverListName : public testing::TestWithParam<DriverRowCase> {};

TEST_P(ProcessDriverListName, FillsADriverRow) {
    auto rig = test::SimFixture::withScriptedDevice();
    const std::vector<std::string> table = {
        xrefEntry(513, "Q6411B 8-channel switch", "QSW11.DU", "A.02.01", "40000"),
        xrefEntry(514, "Q6401A digital I/O", "QROM2.DU", "A.01.00", "4000"),
        xrefEntry(515, "Q6413A counter", "QCT13.DU", "A.01.03", "524288"),
    };
    for (std::size_t i = 0; i < table.size(); ++i) rig->state.g_infoTable[i] = table[i];
    rig->state.g_infoTableLen = static_cast<std::int16_t>(table.size());
    rig->state.g_driverList = GetParam().list;
    std::string row = driverRow();
    processDriverListName(rig->ctx, row, static_cast<std::int16_t>(GetParam().idx));
    EXPECT_EQ(row, GetParam().expect);
}

const DriverRowCase kDriverRowCases[] = {
    {"RamWithSize",
     {"qsw11,Q6411B,A.02.01,RAM", "X,Y,A.01.00,ROM"},
     0,
     dashRow({{7, "Q6411B"}, {20, "qsw11.DU"}, {34, "A.02.01"}, {45, "RAM"}, {55, " 40000"}})},
    {"RomShowsZeroSize",
     {"QROM2,Q6401A,A.01.00,ROM"},
     0,
     dashRow({{7, "Q6401A"}, {20, "QROM2.DU"}, {34, "A.01.00"}, {45, "ROM"}, {55, "     0"}})},
    {"SizeNotFound",
     {"QZZ99,Q6499A,A.01.00,FLASH", "X,Y,A.01.00,ROM"},
     0,
     dashRow({{7, "Q6499A"}, {20, "QZZ99.DU"}, {34, "A.01.00"}, {45, "FLASH"}, {55, " ???? "}})},
    {"FullSize",
     {"QCT13,Q6413A,A.01.03,FLASH"},
     0,
     dashRow({{7, "Q6413A"}, {20, "QCT13.DU"}, {34, "A.01.03"}, {45, "FLASH"}, {55, "524288"}})},
    {"LongInstrumentNameCut",
     {"QZZ99,ABCDEFGHIJKLMNO,A.01.00,RAM", "X,Y,A.01.00,ROM"},
     0,
     dashRow({{7, "ABCDEFGHIJKL"}, {20, "QZZ99.DU"}, {34, "A.01.00"}, {45, "RAM"}, {55, " ???? "}})},
    {"LongLocationInLastEntry",
     {"X,Y,A.01.00,ROM", "QZZ99,I,A.01.00,EEPROM1"},
     1,
     dashRow({{7, "I"}, {20, "QZZ99.DU"}, {34, "A.01.00"}, {45, "EEPRO"}, {55, " ???? "}})},
    {"LongLocationElsewhere",
     {"QZZ99,I,A.01.00,EEPROM1", "X,Y,A.01.00,ROM"},
     0,
     dashRow({{7, "I"}, {20, "QZZ99.DU"}, {34, "A.01.00"}, {45, "EEPROM1"}, {55, "     0"}})},
    {"MissingSeparators",
     {"QZZ99,Q6499A", "X,Y,A.01.00,ROM"},
     0,
     dashRow({{7, "Q6499A"}, {20, "QZZ99.DU"}, {55, " ???? "}})},
    {"IndexOutsideListLeavesRow", {"X,Y,A.01.00,ROM"}, 3, dashRow({})},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessDriverListName, testing::ValuesIn(kDriverRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// kRule and kInactive make up the three header lines that listInactiveDrivers writes before its
// rows.
const std::string kRule(61, '-');
const std::string kInactive = "    Loaded but non-active drivers shown below";

// Skips the three header lines and takes columns 20 to 27, the file-name cell, of each row.
std::vector<std::string> namesOfRows(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 3; i < lines.size(); ++i) out.push_back(lines[i].substr(19, 8));
    return out;
}

// With romStart 2 and flashStart 4, the rows come out RAM first, then FLASH, then ROM, each
// segment in list order.
TEST_F(StatusRows, InactiveDriversRamThenFlashThenRom) {
    setList({"RA1,I,A.01.00,RAM", "RA2,I,A.01.00,RAM", "RO1,I,A.01.00,ROM", "RO2,I,A.01.00,ROM", "FL1,I,A.01.00,FLASH"},
            2, 4);
    listInactiveDrivers(rig->ctx, {});
    const auto& lines = rig->main.list1.lines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], kRule);
    EXPECT_EQ(lines[1], kInactive);
    EXPECT_EQ(lines[2], kRule);
    EXPECT_EQ(namesOfRows(lines),
              (std::vector<std::string>{"RA1.DU  ", "RA2.DU  ", "FL1.DU  ", "RO1.DU  ", "RO2.DU  "}));
}

// The second argument lists the indices already in use; those entries get no row.
TEST_F(StatusRows, InactiveDriversSkipUsedOnes) {
    setList({"RA1,I,A.01.00,RAM", "RO1,I,A.01.00,ROM", "RO2,I,A.01.00,ROM"}, 1, -1);
    listInactiveDrivers(rig->ctx, {0, 2});
    EXPECT_EQ(namesOfRows(rig->main.list1.lines), (std::vector<std::string>{"RO1.DU  "}));
}

// The header is written even when every driver is in use.
TEST_F(StatusRows, InactiveDriversHeaderAloneWhenAllUsed) {
    setList({"RA1,I,A.01.00,RAM", "RO1,I,A.01.00,ROM"}, 1, -1);
    listInactiveDrivers(rig->ctx, {0, 1});
    EXPECT_EQ(rig->main.list1.lines, (std::vector<std::string>{kRule, kInactive, kRule}));
}

// romStart 0 leaves RAM empty. With both starts at 0, every entry is FLASH and is listed once:
// three header lines plus two rows, with the location at column 45.
TEST_F(StatusRows, InactiveDriversWithoutRamOrRom) {
    setList({"RO1,I,A.01.00,ROM", "FL1,I,A.01.00,FLASH"}, 0, 1);
    listInactiveDrivers(rig->ctx, {});
    EXPECT_EQ(namesOfRows(rig->main.list1.lines), (std::vector<std::string>{"FL1.DU  ", "RO1.DU  "}));
    rig->main.list1.clear();
    // A list of FLASH drivers only: they are listed as FLASH, once each.
    setList({"FL1,I,A.01.00,FLASH", "FL2,I,A.01.00,FLASH"}, 0, 0);
    listInactiveDrivers(rig->ctx, {});
    ASSERT_EQ(rig->main.list1.lines.size(), 5u);
    EXPECT_EQ(rig->main.list1.lines[3].substr(44, 5), "FLASH");
    EXPECT_EQ(rig->main.list1.lines[4].substr(19, 6), "FL2.DU");
}

}  // namespace
}  // namespace ferrowynd::status
