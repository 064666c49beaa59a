// The cross-reference file: records, STEP 2 lines, model codes, sizes, finding and loading the file.
#include "xref/xref_file.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ferrowynd::xref {
namespace {

using test::xrefEntry;
using test::xrefFile;
using test::xrefRecord;

// Tests the cross-reference reader along the path its data takes. classifyRecord sorts one CR LF
// record into an entry, a comment or a skipped line, and crossRefLine lays an entry out as a STEP
// 2 line. modelCodeOf and foundFileSize read the stored entries, while findDnamesFile and
// loadXrefFile locate the file and fill the tables. Loading appends each entry to
// state.g_infoTable and its laid-out line to main.crossRef, and reports problems through the fake
// message box. Full records are 69 characters plus CR LF, so tests cut the last 71 bytes to drop
// the terminator record.
std::string pad(std::string s, std::size_t n, char c = ' ') {
    s.resize(n, c);
    return s;
}
// Ends a hand-built record with CR LF and nothing more, so classifyRecord sees exactly the given
// text.
std::string record(const std::string& text) { return text + "\r\n"; }

// entry is compared only when classifyRecord reports RecordKind::Entry.
struct RecordCase {
    const char* name;
    std::string record;
    RecordKind kind;
    std::string entry;
};

class ClassifyRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(ClassifyRecord, DecidesTheKindInOrder) {
    const Record r = classifyRecord(GetParam().record);
    EXPECT_EQ(r.kind, GetParam().kind);
    if (r.kind == RecordKind::Entry) {
        EXPECT_EQ(r.entry, GetParam().entry);
    }
}

const std::string kEntry = xrefEntry(513, "Q6411B 64-Channel Relay Switch", "QSW11.DU", "A.02.01", "24576");

// Read together, the rows fix the order of the rules. A leading '!' makes a comment even with '='
// or '12345678' after it, but '!' elsewhere is plain text. An '=' ends the entry only from column
// 9 on, so '   513;Q=' gives the eight characters '   513;Q', while an '=' in column 3 or 8 stays
// in the text. '12345678' before any ending '=' skips the record, but not after it. A record with
// no ending '=' is kept whole, CR LF included.
const RecordCase kRecordCases[] = {
    {"EndedByEquals", xrefRecord(kEntry), RecordKind::Entry, kEntry},
    {"Comment", record(pad("! Switches = and 12345678", 69)), RecordKind::Comment, ""},
    {"ExclamationElsewhere", xrefRecord("   513;Q6411B Switch!"), RecordKind::Entry, "   513;Q6411B Switch!"},
    {"EqualsInModelColumns", xrefRecord("  =513;Q6411B"), RecordKind::Entry, "  =513;Q6411B"},
    {"EqualsInColumn8EndsNothing", record("   513;=" + pad("", 61, 'x')), RecordKind::Entry,
     record("   513;=" + pad("", 61, 'x'))},
    {"EqualsInColumn9", record("   513;Q=" + pad("", 60, 'x')), RecordKind::Entry, "   513;Q"},
    {"TerminatorAmongData", record(pad("12345678", 69)), RecordKind::Skipped, ""},
    {"TerminatorAfterEquals", xrefRecord(pad("  1234;", 10)), RecordKind::Entry, pad("  1234;", 10)},
    {"WholeRecord", record(pad(kEntry, 69)), RecordKind::Entry, record(pad(kEntry, 69))},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClassifyRecord, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    std::string entry;
    // nullopt means crossRefLine found no usable layout in the entry.
    std::optional<std::string> line;
};

class CrossRefLine : public testing::TestWithParam<LineCase> {};

TEST_P(CrossRefLine, LaysOutTheStep2Line) { EXPECT_EQ(crossRefLine(GetParam().entry), GetParam().line); }

const std::string kName33 = pad("Q6411B 64-Channel Relay Switch", 33);

// In WellFormed the 8-character file name after 33 + 15 characters ends at column 56, and three
// spaces reach column 60. A 23-character name fills columns 34-56 exactly, and a 26-character one
// runs to column 59 with no gap before the revision. The nullopt rows need a ';' after the file
// name, a ';' from column 22 on, and at least seven characters.
const LineCase kLineCases[] = {
    // Columns 1-33 the name, the file name ending in column 56, then from column 60 revision and size.
    {"WellFormed", kEntry, kName33 + pad("", 15) + "QSW11.DU" + "   " + "A.02.01;24576"},
    {"LongFileName", xrefEntry(513, "Q6411B x", "ABCDEFGHIJKLMNOPQRSTUVW.DU", "A.01.00", "1"),
     pad("Q6411B x", 33) + "ABCDEFGHIJKLMNOPQRSTUVW.DU" + "A.01.00;1"},
    {"FileNameOf23", xrefEntry(513, "Q6411B x", "ABCDEFGHIJKLMNOPQRST.DU", "A.01.00", "12345678"),
     pad("Q6411B x", 33) + "ABCDEFGHIJKLMNOPQRST.DU" + "   " + "A.01.00;12345678"},
    // Revision, ";" and size shorter than 7 end in column 66.
    {"ShortRevisionAndSize", xrefEntry(513, "Q6411B x", "QSW11.DU", "A.1", "9"),
     pad("Q6411B x", 33) + pad("", 15) + "QSW11.DU" + "   " + "  A.1;9"},
    {"NoSemicolonAfterFileName", "   513;" + kName33 + ";QSW11.DU", std::nullopt},
    {"NoSemicolonFromColumn22", "   513;Q6411B", std::nullopt},
    {"ShorterThanSeven", "513;", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, CrossRefLine, testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrossRefLineColumns, FieldsStandWhereTheLabelsAre) {
    const std::string line = *crossRefLine(kEntry);
    EXPECT_EQ(line.substr(0, 33), kName33);
    EXPECT_EQ(line.substr(48, 8), "QSW11.DU");  // columns 49-56
    // substr(59) starts at column 60 and runs to the end, so nothing may follow the size.
    EXPECT_EQ(line.substr(59), "A.02.01;24576");
}

// Only the first six characters count: '123456789;' gives 123456 and a leading minus is kept. An
// entry without digits, or an empty one, gives 0, while ' 1E99;' gives no value at all.
TEST(ModelCodeOf, LeadingNumberOfTheFirstSixCharacters) {
    EXPECT_EQ(modelCodeOf(kEntry), 513);
    EXPECT_EQ(modelCodeOf("  6706;x"), 6706);
    EXPECT_EQ(modelCodeOf("123456789;"), 123456);
    EXPECT_EQ(modelCodeOf("   -1;x"), -1);
    EXPECT_EQ(modelCodeOf("  abc;"), 0);
    EXPECT_EQ(modelCodeOf(""), 0);
    EXPECT_EQ(modelCodeOf(" 1E99;"), std::nullopt);
}

// Fills slots 0-3 directly and sets g_infoTableLen, the count that bounds foundFileSize's search.
class FoundFileSize : public testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> entries = {
            xrefEntry(513, "Q6411B switch", "QSW11.DU", "A.02.01", "24576"),
            xrefEntry(514, "QSW12 named early", "QXX12.DU", "A.01.00", "111"),
            xrefEntry(515, "Q6412A", "QSW12.DU", "A.01.00", "12345"),
            xrefEntry(516, "Q6413A", "LONGQCT13.DU", "A.01.00", "777"),
        };
        for (std::size_t i = 0; i < entries.size(); ++i) state.g_infoTable[i] = entries[i];
        state.g_infoTableLen = static_cast<std::int16_t>(entries.size());
    }
    core::ProgramState state;
};

// The match ignores letter case and may lie inside a longer name, as QCT13.DU inside LONGQCT13.DU,
// but it counts only from column 20 on.
TEST_F(FoundFileSize, FindsTheFirstEntryFromColumn20) {
    std::string size = "unchanged";
    EXPECT_TRUE(foundFileSize(state, size, "qsw11.du"));
    EXPECT_EQ(size, "24576");
    // QSW12 stands in the name of the second entry, before column 20: the third entry answers.
    EXPECT_TRUE(foundFileSize(state, size, "QSW12.DU"));
    EXPECT_EQ(size, "12345");
    EXPECT_TRUE(foundFileSize(state, size, "QCT13.DU"));
    EXPECT_EQ(size, "777");
    size = "unchanged";
    // A miss returns false and leaves size as it was.
    EXPECT_FALSE(foundFileSize(state, size, "QZZ99.DU"));
    EXPECT_EQ(size, "unchanged");
}

TEST_F(FoundFileSize, OnlyTheSlotsInUseAndTheLastNineCharacters) {
    std::string size = "unchanged";
    // A length of 0 hides entries that still sit in the table.
    state.g_infoTableLen = 0;
    EXPECT_FALSE(foundFileSize(state, size, "QSW11.DU"));
    // An entry whose last ";" is further back than nine characters gives the text after the first
    // ";" among them, or the whole entry.
    state.g_infoTable[0] = pad("", 19) + "QAB.DU;A.01.00;123456789";
    // Both file names start at index 19, column 20, just where matching begins.
    state.g_infoTable[1] = pad("", 19) + "QCD.DU;A.01.00;12;";
    state.g_infoTableLen = 2;
    EXPECT_TRUE(foundFileSize(state, size, "QAB.DU"));
    EXPECT_EQ(size, state.g_infoTable[0]);
    // The last nine characters of 'QCD.DU;A.01.00;12;' are '01.00;12;', so the size is '12;'. In
    // QAB.DU's entry they are '123456789', with no ';', so size becomes the whole entry.
    EXPECT_TRUE(foundFileSize(state, size, "QCD.DU"));
    EXPECT_EQ(size, "12;");
}

class LoadXrefFile : public testing::Test {
protected:
    void SetUp() override {
        rig = test::SimFixture::withScriptedDevice();
        // Points the loader at the scratch directory, so each test controls which dnames.txt
        // exists.
        rig->ctx.programDir = dir.path();
    }
    void write(const std::string& bytes, const std::string& name = "dnames.txt") { dir.write(name, bytes); }
    std::vector<std::string> boxes() const { return rig->boxes(); }
    test::ScratchDir dir;
    std::unique_ptr<test::SimFixture> rig;
};

std::vector<std::string> threeEntries() {
    return {xrefEntry(513, "Q6411B Relay Switch", "QSW11.DU", "A.02.01", "24576"),
            xrefEntry(517, "Q6405A Multimeter", "QDM05.DU", "A.01.04", "40964"),
            xrefEntry(521, "Q6420A Arbitrary Waveform", "QAW20.DU", "A.01.00", "65536")};
}

TEST_F(LoadXrefFile, ThreeEntriesNoMessage) {
    write(xrefFile(threeEntries()));
    loadXrefFile(rig->ctx);
    EXPECT_TRUE(boxes().empty());
    ASSERT_EQ(rig->state.g_infoTableLen, 3);
    EXPECT_EQ(rig->state.g_infoTable[1], threeEntries()[1]);
    ASSERT_EQ(rig->main.crossRef.count(), 3);
    EXPECT_EQ(rig->main.crossRef.lines[0], pad("Q6411B Relay Switch", 33) + pad("", 15) + "QSW11.DU   A.02.01;24576");
}

// The '!' record, the record holding '12345678' amid data, and '!' + e[2] are all dropped, leaving
// two entries.
TEST_F(LoadXrefFile, CommentsAndSkippedRecordsAmongData) {
    auto e = threeEntries();
    write(xrefFile({"! a comment", e[0], pad("12345678 in the middle", 69), e[1], "!" + e[2]}));
    loadXrefFile(rig->ctx);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(rig->state.g_infoTableLen, 2);
    EXPECT_EQ(rig->main.crossRef.count(), 2);
}

TEST_F(LoadXrefFile, FindsTheFileInAnyLetterCase) {
    write(xrefFile(threeEntries()), "dNames.TXT");
    loadXrefFile(rig->ctx);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(rig->state.g_infoTableLen, 3);
}

// With programDir at dir/bin and no file there, the file under share/ferrowynd is found, and
// bin/readme is written only so that bin exists. Both sides go through weakly_canonical, so
// spellings such as '..' don't break the comparison.
TEST_F(LoadXrefFile, FindsTheInstalledFile) {
    const std::string installed = dir.write("share/ferrowynd/dnames.txt", xrefFile(threeEntries()));
    dir.write("bin/readme", "");
    rig->ctx.programDir = dir.path() + "/bin";
    EXPECT_EQ(std::filesystem::weakly_canonical(*findDnamesFile(rig->ctx.programDir)),
              std::filesystem::weakly_canonical(installed));
    loadXrefFile(rig->ctx);
    EXPECT_EQ(rig->state.g_infoTableLen, 3);
    // A file beside the program comes first.
    dir.write("bin/DNAMES.txt", "");
    EXPECT_EQ(*findDnamesFile(rig->ctx.programDir), dir.path() + "/bin/DNAMES.txt");
}

TEST_F(LoadXrefFile, MissingFile) {
    rig->fake.box.expect();
    loadXrefFile(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    const test::Box& b = rig->fake.box.shown[0];
    EXPECT_EQ(b.text, "ERROR: File " + dir.path() + "/dnames.txt was not found.  Exiting.");
    EXPECT_EQ(b.title, "Ferrowynd (Visa Library Version)");
    EXPECT_EQ(b.icon, ui::Icon::None);
    EXPECT_EQ(b.buttons, ui::Buttons::Ok);
    EXPECT_EQ(rig->state.g_infoTableLen, 0);
}

TEST_F(LoadXrefFile, NoTerminator) {
    std::string f = xrefFile(threeEntries());
    // Swaps the final 71-byte terminator record for an ordinary one: the load warns but keeps all
    // three entries.
    f.replace(f.size() - 71, 71, xrefRecord("the end"));
    write(f);
    rig->fake.box.expect();
    loadXrefFile(rig->ctx);
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{
                  "Error in dnames.txt file|Data file improperly terminated, expecting '1234567...' as last line"}));
    EXPECT_EQ(rig->fake.box.shown[0].icon, ui::Icon::Warning);
    EXPECT_EQ(rig->state.g_infoTableLen, 3);
}

TEST_F(LoadXrefFile, LastLineWithoutLineEnd) {
    std::string f = xrefFile(threeEntries());
    // Drops only the final CR LF, and the terminator is still recognised without it.
    f.resize(f.size() - 2);
    write(f);
    loadXrefFile(rig->ctx);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(rig->state.g_infoTableLen, 3);
}

TEST_F(LoadXrefFile, TooShortForATerminatorWarns) {
    // An empty file, a header record alone and a bare '12345678' without a line end each warn once
    // and store nothing. shown is cleared each time so every load is counted on its own.
    for (const std::string& f : {std::string(), xrefRecord("header"), std::string("12345678")}) {
        rig->fake.box.shown.clear();
        write(f);
        rig->fake.box.expect();
        loadXrefFile(rig->ctx);
        ASSERT_EQ(rig->fake.box.shown.size(), 1u) << f.size();
        EXPECT_EQ(rig->fake.box.shown[0].title, "Error in dnames.txt file");
        EXPECT_EQ(rig->state.g_infoTableLen, 0);
    }
    // A header and the terminator: nothing stored, nothing wrong.
    rig->fake.box.shown.clear();
    write(xrefFile({}));
    loadXrefFile(rig->ctx);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(LoadXrefFile, FullTableStopsWithoutTerminatorCheck) {
    std::vector<std::string> entries;
    // 142 entries, one more than the load accepts.
    for (int i = 0; i < 142; ++i)
        entries.push_back(xrefEntry(1000 + i, "Q" + std::to_string(i), "Q.DU", "A.01.00", "1"));
    std::string f = xrefFile(entries);
    f.replace(f.size() - 71, 71, xrefRecord("no terminator"));
    write(f);
    rig->fake.box.expect();
    loadXrefFile(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "Error while reading Xref data file.");
    EXPECT_EQ(rig->fake.box.shown[0].icon, ui::Icon::Warning);
    // The load stops at 141 with its own warning and does not also report the missing terminator,
    // so exactly one box shows.
    EXPECT_EQ(rig->state.g_infoTableLen, 141);
    EXPECT_EQ(rig->main.crossRef.count(), 141);
    EXPECT_EQ(rig->state.g_infoTable[140].substr(0, 6), "  1140");
}

TEST_F(LoadXrefFile, EntryWithoutLineLayoutIsStoredThenLoadStops) {
    auto e = threeEntries();
    // The middle entry has no ';' after column 7. It is still stored in g_infoTable but gets no
    // line, and loading stops before e[1]: two entries, one line.
    write(xrefFile({e[0], "   999;Q6499A no separators", e[1]}));
    rig->fake.box.expect();
    loadXrefFile(rig->ctx);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "Error while reading Xref data file.");
    EXPECT_EQ(rig->state.g_infoTableLen, 2);
    EXPECT_EQ(rig->state.g_infoTable[1], "   999;Q6499A no separators");
    EXPECT_EQ(rig->main.crossRef.count(), 1);
}

// An editor or a checkout that turns CR LF into LF shifts every record by a byte a line: the file
// is refused in plain words, once, and nothing is stored from it.
TEST_F(LoadXrefFile, LfLineEndingsAreNamedOnceAndNothingIsStored) {
    std::string crlf = xrefFile(threeEntries());
    std::string lf;
    for (char c : crlf)
        if (c != '\r') lf += c;
    // The whole LF file, the same without its last LF, and its first 100 bytes each get the same
    // single message and store nothing.
    for (const std::string& f : {lf, lf.substr(0, lf.size() - 1), lf.substr(0, 100)}) {
        rig->fake.box.shown.clear();
        write(f);
        rig->fake.box.expect();
        loadXrefFile(rig->ctx);
        EXPECT_EQ(boxes(),
                  (std::vector<std::string>{
                      "Error while reading Xref data file.|dnames.txt uses LF line endings; it must use CR LF"}))
            << f.size();
        EXPECT_EQ(rig->fake.box.shown[0].icon, ui::Icon::Warning);
        EXPECT_EQ(rig->state.g_infoTableLen, 0);
        EXPECT_EQ(rig->main.crossRef.count(), 0);
    }
}

TEST_F(LoadXrefFile, AppendsAfterTheSlotsInUse) {
    write(xrefFile(threeEntries()));
    loadXrefFile(rig->ctx);
    // A second load appends after the three slots already in use instead of starting over.
    loadXrefFile(rig->ctx);
    EXPECT_EQ(rig->state.g_infoTableLen, 6);
    EXPECT_EQ(rig->main.crossRef.count(), 6);
}

TEST(ExampleFile, LoadsWithoutMessages) {
    auto rig = test::SimFixture::withScriptedDevice();
    // With the fixture's own programDir, the file found must load with no message, hold at least
    // 30 entries, and give a line for every entry.
    loadXrefFile(rig->ctx);
    EXPECT_TRUE(rig->fake.box.shown.empty());
    EXPECT_GE(rig->state.g_infoTableLen, 30);
    EXPECT_EQ(rig->main.crossRef.count(), rig->state.g_infoTableLen);
}

}  // namespace
}  // namespace ferrowynd::xref
