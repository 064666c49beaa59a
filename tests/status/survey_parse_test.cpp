// The survey's reading of its replies: device lines, model codes, configuration errors, revision
// cells and the address walk.
#include "status/survey.h"

#include "status/driver_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::status {
namespace {

// A reply in the survey's 1054-character field, behind it what was there before.
std::string field(const std::string& reply, const std::string& before = "") {
    // The field starts as 1054 NULs, gets the earlier reply, then the new reply over its start.
    // Whatever the earlier reply had past the new one's length stays, as a reused read buffer
    // would hold it. Each replace swaps n characters for n, so the size stays 1054 while both
    // texts fit.
    std::string f(1054, '\0');
    f.replace(0, before.size(), before);
    f.replace(0, reply.size(), reply);
    return f;
}

// One row of the table: name becomes the test's suffix, field is the whole 1054-character buffer,
// and listed is the answer isRegisterBased must give for it.
struct RegCase {
    const char* name;
    std::string field;
    bool listed;
};

class IsRegisterBased : public testing::TestWithParam<RegCase> {};

TEST_P(IsRegisterBased, LooksFromTheEighthCharacter) {
    // The whole buffer goes in, trailing NULs and any stale tail included, not just the reply
    // text.
    EXPECT_EQ(isRegisterBased(GetParam().field), GetParam().listed);
}

// TooEarly and AtTheEighth pin where the search starts: ",REG," at offset 0 is not seen, while at
// offset 7 it is. EXT counts only with A24 here, and MSG never does. In LeftBehind, "1,MSG\n" over
// the REG line leaves "95,513,REG,..." behind it, so ",REG," sits at offset 12 and the device is
// listed.
const RegCase kRegCases[] = {
    {"Register", field("8,1,4095,513,REG,A16,49664,64,READY\n"), true},
    {"ExtendedA24", field("64,7,4095,533,EXT,A24,2097152,65536,READY\n"), true},
    {"ExtendedA16", field("64,7,4095,533,EXT,A16,2097152,65536,READY\n"), false},
    {"Message", field("72,8,4095,1301,MSG,A16,0,0,READY\n"), false},
    {"TooEarly", field(",REG,7,8"), false},
    {"AtTheEighth", field("1234567,REG,"), true},
    // What an earlier, longer reply left behind counts too.
    {"LeftBehind", field("1,MSG\n", "8,1,4095,513,REG,A16,49664,64,READY\n"), true},
};

// The lambda turns each case's name into the test name, so names must stay unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, IsRegisterBased, testing::ValuesIn(kRegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// code is the number expected from the fourth comma-separated field, and field is that field's raw
// text between the third and fourth commas, blanks kept.
struct ModelCase {
    const char* name;
    std::string reply;
    ModelCodeParse::Status status;
    std::int32_t code;
    const char* field;
};

class ParseModelCodeText : public testing::TestWithParam<ModelCase> {};

TEST_P(ParseModelCodeText, TakesTheFourthField) {
    const ModelCase& c = GetParam();
    const ModelCodeParse p = parseModelCodeText(c.reply);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.code, c.code);
    // With no fourth comma there is no field to compare, so only status and code are checked.
    if (c.status != ModelCodeParse::Status::MissingComma) {
        EXPECT_EQ(p.field, c.field);
    }
}

using S = ModelCodeParse::Status;
// The parse keeps the text but tolerates it: blanks around the number give 517, "abc" still gives
// Ok with 0, and "512.5" stops at the point and gives 512. "8,1,4095,513\n" is followed only by
// NULs, so no comma closes the field and the result is MissingComma. Eleven nines do not fit 32
// bits: the result is Overflow with code 0, but the text is still reported.
const ModelCase kModelCases[] = {
    {"Plain", field("8,1,4095,513,REG,A16,49664,64,READY\n"), S::Ok, 513, "513"},
    {"Blanks", field("8,1,4095,  517 ,REG\n"), S::Ok, 517, "  517 "},
    {"Sixteen", field("8,1,4095,65535,REG,A16\n"), S::Ok, 65535, "65535"},
    {"NoNumber", field("8,1,4095,abc,REG,A16\n"), S::Ok, 0, "abc"},
    {"Rounded", field("8,1,4095,512.5,REG\n"), S::Ok, 512, "512.5"},
    {"ThreeCommas", field("8,1,4095,513\n"), S::MissingComma, 0, ""},
    {"Beyond32Bits", field("8,1,4095,99999999999,REG\n"), S::Overflow, 0, "99999999999"},
    {"Negative", field("8,1,4095,-5,REG\n"), S::Ok, -5, "-5"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseModelCodeText, testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Three outcomes appear. Kind -2 for 18, 20, 6620, 6621, 6623 and 6626 leaves lookup equal to the
// code. Kind -3 for 0 and 65536 sets lookup to 0. Kind 0 otherwise gives the code read as a signed
// 16-bit value, so 65535 gives -1 and 32768 gives -32768.
TEST(ClassifyModelCode, SkippedZeroAndSixteenBits) {
    struct Case {
        std::int32_t code;
        std::int16_t kind;
        std::int32_t lookup;
    };
    const Case cases[] = {{18, -2, 18},     {20, -2, 20},      {6620, -2, 6620},  {6621, -2, 6621}, {6623, -2, 6623},
                          {6626, -2, 6626}, {0, -3, 0},        {65536, -3, 0},    {65535, 0, -1},   {513, 0, 513},
                          {6706, 0, 6706},  {32767, 0, 32767}, {32768, 0, -32768}};
    for (const Case& c : cases) {
        // 12345 is never an expected result, so each case shows that lookup is written whatever
        // the kind.
        std::int32_t lookup = 12345;
        EXPECT_EQ(classifyModelCode(c.code, lookup), c.kind) << c.code;
        EXPECT_EQ(lookup, c.lookup) << c.code;
    }
}

struct ConfigCase {
    const char* name;
    std::string field;
    bool found;
    std::size_t column;
    const char* text;
};

class ConfigErrorCell : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigErrorCell, WritesTheErrorCell) {
    const ConfigCase& c = GetParam();
    // The search returns nothing when no error is found. Only a found error is turned into a cell.
    const auto e = findConfigError(c.field);
    ASSERT_EQ(e.has_value(), c.found);
    if (!c.found) return;
    const CellWrite cell = configErrorCell(*e);
    EXPECT_EQ(cell.column, c.column);
    EXPECT_EQ(cell.text, c.text);
}

// Code 3 becomes "MISSING!" in column 45, and other errors go in column 34 after "CNFG ERR ".
// Numbers 5, 12 and 32767 get an extra blank before them, while -5 and 40000 do not. "12 bad"
// keeps only the number, and "-5 lost device" is cut to the 12 characters "-5 lost devi". The
// error at offset 4 in BeforeTwentieth lies before the search start and is not found.
const ConfigCase kConfigCases[] = {
    {"Missing", field("40,5,4095,525,REG,A16,51712,64,CNFG ERROR: 3\n"), true, 45, "MISSING!"},
    {"Numbered", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR: 5\n"), true, 34, "CNFG ERR  5"},
    {"NumberFollowedByText", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR: 12 bad\n"), true, 34, "CNFG ERR  12"},
    {"MinusSign", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR: -5 lost device\n"), true, 34,
     "CNFG ERR -5 lost devi"},
    {"ShortText", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR: -5\n"), true, 34, "CNFG ERR -5"},
    {"Beyond16Bits", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR: 40000\n"), true, 34, "CNFG ERR 40000"},
    {"LargestNumber", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR: 32767\n"), true, 34, "CNFG ERR  32767"},
    {"NoCharacterAfterIt", field("48,6,4095,529,REG,A16,52224,64,CNFG ERROR:"), true, 34, "CNFG ERR "},
    {"BeforeTwentieth", field("1,2,CNFG ERROR: 5,REG,\n"), false, 0, ""},
    {"None", field("8,1,4095,513,REG,A16,49664,64,READY\n"), false, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigErrorCell, testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigErrorText, EndsAtTheEndOfTheBuffer) {
    // "CNFG ERROR:" at the very end of a buffer: nothing is read behind it.
    const std::string f = std::string(30, 'x') + "CNFG ERROR: 7";
    const auto e = findConfigError(f);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->numeric);
    EXPECT_EQ(e->number, 7);
    const auto e2 = findConfigError(std::string(30, 'x') + "CNFG ERROR:");
    ASSERT_TRUE(e2);
    EXPECT_FALSE(e2->numeric);
    EXPECT_EQ(e2->text, "");
}

struct RevisionCase {
    const char* name;
    const char* loadedText;  // the loaded driver's own driver-list revision
    float xref;
    // The 12 cells are column 33, where the older-than mark goes, and the 11 columns of revision
    // text from column 34.
    const char* cells;  // columns 33 to 44 after the write over a row holding "A.02.01" at column 34
};

class LoadedRevisionCell : public testing::TestWithParam<RevisionCase> {};

// The cell shows what is loaded, never a mix of the loaded text and the cross-reference's tail.
TEST_P(LoadedRevisionCell, ShowsTheLoadedEntrysOwnText) {
    const RevisionCase& c = GetParam();
    std::string row(60, ' ');
    // The row is first filled with a 7-character revision, so the check shows the cell write
    // clears it whatever length the loaded text has.
    writeField(row, kRevisionCol, "A.02.01");
    const std::string entry = std::string("QSW11,Q6411B,") + c.loadedText + ",RAM";
    // revisionNumber reads the number from the third field of a driver-list entry built around the
    // loaded text.
    const CellWrite cell = loadedRevisionCell(c.loadedText, revisionNumber(entry), c.xref);
    writeField(row, cell.column, cell.text, cell.limit);
    // substr(kNewerCol - 1, kStatusCol - kNewerCol) takes columns 33 to 44. The size check shows
    // that the limit kept the write inside the 60-character row.
    EXPECT_EQ(row.substr(kNewerCol - 1, kStatusCol - kNewerCol), c.cells);
    EXPECT_EQ(row.size(), 60u);
}

// The mark compares numbers, not text. "A.02.00" (2.00 < 2.01) and "A.01.1" (1.1) are marked.
// "A.2.010" reads 2.01 and "A.12.5" reads 12.5, so neither is marked. The 13-character text keeps
// 11 characters, "A.01.02.000". An empty revision is marked and leaves the cell blank.
const RevisionCase kRevisionCases[] = {
    {"Current", "A.02.01", 2.01f, " A.02.01    "},
    {"OlderLoadedIsMarkedAndShownAsLoaded", "A.02.00", 2.01f, "*A.02.00    "},
    {"NewerLoaded", "A.02.02", 2.01f, " A.02.02    "},
    {"ShorterTextLeavesNothingBehind", "A.01.1", 2.01f, "*A.01.1     "},
    {"TenAndAbove", "A.12.5", 2.01f, " A.12.5     "},
    {"LongTextIsCutToTheCell", "A.01.02.0003x", 2.01f, "*A.01.02.000"},
    {"MarkRuleIsNumeric", "A.2.010", 2.01f, " A.2.010    "},
    {"NoRevision", "", 2.01f, "*           "},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadedRevisionCell, testing::ValuesIn(kRevisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowXrefRevision, ReadsColumns36To42) {
    std::string row(60, ' ');
    // The text is written at index 33, so the read window at indices 35 to 41 holds "01.03  " and
    // gives 1.03.
    row.replace(33, 7, "A.01.03");
    EXPECT_FLOAT_EQ(rowXrefRevision(row), 1.03f);
    row.replace(33, 9, "A.10.0599");
    EXPECT_FLOAT_EQ(rowXrefRevision(row), 10.0599f);
    row.replace(33, 7, "???????");
    EXPECT_FLOAT_EQ(rowXrefRevision(row), 0.0f);
}

std::vector<std::string> walk(const std::string& text, int count) {
    // 512 NULs match the 512-character read the survey makes for the address list. Each address is
    // cut to 8 characters so the NULs it carries can be compared.
    std::string f(512, '\0');
    f.replace(0, text.size(), text);
    AddressWalk w(f);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(w.next().substr(0, 8));
    return out;
}

TEST(AddressWalk, VisitsEachAddressAndStartsOver) {
    const std::string z(5, '\0');
    // The last address is not cut at the newline: "24" comes back with "\n" and the NULs up to 8
    // characters. The walk then starts over at "0". A single address comes back each time, and a
    // leading comma gives an empty first address.
    EXPECT_EQ(walk("0,8,16,24\n", 3), (std::vector<std::string>{"0", "8", "16"}));
    EXPECT_EQ(walk("0,8,16,24\n", 5), (std::vector<std::string>{"0", "8", "16", "24\n" + z, "0"}));
    EXPECT_EQ(walk("8\n", 2), (std::vector<std::string>{"8\n" + std::string(6, '\0'), "8\n" + std::string(6, '\0')}));
    EXPECT_EQ(walk(",8\n", 2), (std::vector<std::string>{"", "8\n" + std::string(6, '\0')}));
}

TEST(ShownReply, EndsAtTheFirstNul) {
    EXPECT_EQ(shownReply(field("8,1,REG\n")), "8,1,REG\n");
    // Only the first NUL ends the shown text, so a shorter reply shows the stale tail too: "8,1\n"
    // over "8,1,4095,513\n" shows "8,1\n4095,513\n". Text with no NUL is shown whole.
    EXPECT_EQ(shownReply(field("8,1\n", "8,1,4095,513\n")), "8,1\n4095,513\n");
    EXPECT_EQ(shownReply("abc"), "abc");
}

}  // namespace
}  // namespace ferrowynd::status
