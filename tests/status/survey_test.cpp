// "Get Driver Status" end to end: the simulated mainframe on the virtual bus, whole rows, every box
// and the commands the module received.
#include "status/survey.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ferrowynd::status {
namespace {

using Cells = std::initializer_list<std::pair<std::size_t, std::string>>;

// Columns are 1-based. Each cell overwrites exactly its own length, so a row keeps its width
// unless a cell runs past its end.
std::string rowOf(std::string start, Cells cells) {
    for (const auto& [col, text] : cells) start.replace(col - 1, text.size(), text);
    return start;
}
std::string row(Cells cells) { return rowOf(std::string(60, ' '), cells); }
// Unused-driver rows start with " --- " and are also 60 characters wide.
std::string driverRow(Cells cells) { return rowOf(" --- " + std::string(55, ' '), cells); }

// The rule is 61 dashes, one wider than a row, which is why the width check passes over it.
const std::string kRule(61, '-');
const std::string kInactive = "    Loaded but non-active drivers shown below";
const std::string kNoInstruments = "    No register based instruments found.";

// The row for a device whose model matches no cross-reference entry: every field is question
// marks, "MISSING!" is in column 45 and "0" in column 59.
std::string unknownRow(const std::string& ladd) {
    return row({{1, ladd}, {7, "UNKNOWN"}, {20, "?????????"}, {34, "???????"}, {45, "MISSING!"}, {59, "0"}});
}

// A scenario of one Q6706 at GPIB0::9::0 with the drivers below and the given devices and extras.
const char* kDrivers = R"(    drivers:
      ram:
        - {name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}
        - {name: QPS40, instrument: Q6440A, revision: A.01.00, size: 16384}
      rom:
        - {name: QDG50, instrument: Q6450A, revision: A.01.00, size: 12288}
      flash:
        - {name: QDM05, instrument: Q6405A, revision: A.01.02, size: 38912}
)";

// devices must be indented list items or an indented "[]". extra goes after the drivers, and its
// 4-space indent makes keys such as replies or faults belong to the mainframe.
std::string scenario(const std::string& devices, const std::string& extra = "", const std::string& drivers = kDrivers) {
    return "mainframes:\n"
           "  - address: GPIB0::9::0::INSTR\n"
           "    idn: \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\"\n"
           "    devices:\n" +
           devices + drivers + extra;
}

class Survey : public testing::Test {
protected:
    // Replacing rig drops the earlier fixture, so one test can run several scenarios one after
    // another.
    void use(std::unique_ptr<test::SimFixture> f) { rig = std::move(f); }
    // The survey runs as the button click would, against the fixture's context.
    void run() { detectDrivClick(rig->ctx); }
    const std::vector<std::string>& rows() const { return rig->main.list1.lines; }
    std::vector<std::string> boxes() const { return rig->boxes(); }
    // After every survey: pointer restored, session closed, controls usable again.
    void expectCleanEnd(bool sessionClosed = true) {
        // A depth of 0 with at least one push means every busy pointer that was set was also taken
        // back.
        EXPECT_EQ(rig->fake.busy.depth, 0);
        EXPECT_GE(rig->fake.busy.pushes, 1);
        EXPECT_FALSE(rig->main.operationRunning);
        if (sessionClosed) {
            // Both library handles are zeroed and the library counts no sessions. With a
            // simulator, the module side also saw every close.
            EXPECT_EQ(rig->state.g_visaId, 0u);
            EXPECT_EQ(rig->state.g_defRM, 0u);
            EXPECT_EQ(rig->visa.openSessionCount(), 0u);
            if (rig->simulator) {
                EXPECT_EQ(rig->sessionsLeftOpen(), 0) << "the module saw every session closed";
            }
        }
    }
    std::unique_ptr<test::SimFixture> rig;
};

TEST_F(Survey, DefaultScenarioShowsEveryRowKind) {
    use(test::SimFixture::withDefaultScenario());
    // Both usage labels start empty, so the values checked later come from this survey.
    EXPECT_EQ(rig->main.ramUsed.text, "");
    EXPECT_EQ(rig->main.flashUsed.text, "");
    bool runningDuringSurvey = false;
    // Each change to the list records whether the operation flag was still up at that moment. The
    // connection is held in watch for the whole test.
    const ui::Connection watch = rig->main.list1.changed.connect(
        [&] { runningDuringSurvey = runningDuringSurvey || rig->main.operationRunning; });
    run();
    EXPECT_TRUE(boxes().empty());
    // The 16 row has the mark in column 33 because its flash driver is older than the
    // cross-reference revision. Addresses 0 and 72 are queried below but give no row.
    const std::vector<std::string> expected = {
        row({{1, " 8"}, {7, "Q6411B "}, {20, "QSW11.DU"}, {34, "A.02.01"}, {55, " 24576"}}),
        row({{1, " 16"}, {7, "Q6405A "}, {20, "QDM05.DU"}, {33, "*A.01.02"}, {55, " 40964"}}),
        row({{1, " 24"}, {7, "Q6420A "}, {20, "QAW20.DU"}, {34, "???????"}, {45, "LOADED"}, {55, "??????"}}),
        unknownRow(" 32"),
        row({{1, " 40"}, {7, "Q6413A "}, {20, "QCT13.DU"}, {34, "A.01.03"}, {45, "MISSING!"}, {55, " 32768"}}),
        row({{1, " 48"}, {7, "Q6431A "}, {20, "QMX31.DU"}, {34, "CNFG ERR  5"}, {55, " 20480"}}),
        // Loaded 1.0 writes "A.01" over "A.01.00": the rest of the cross-reference text stays.
        row({{1, " 64"}, {7, "Q6450A "}, {20, "QDG50.DU"}, {34, "A.01.00"}, {55, " 12288"}}),
        kRule,
        kInactive,
        kRule,
        driverRow({{7, "Q6440A"}, {20, "QPS40.DU"}, {34, "A.01.00"}, {45, "RAM"}, {55, " 16388"}}),
        driverRow({{7, "Q6413A"}, {20, "QCT13.DU"}, {34, "A.01.03"}, {45, "FLASH"}, {55, " 32768"}}),
        driverRow({{7, "Q6461A"}, {20, "QTR61.DU"}, {34, "A.02.00"}, {45, "ROM"}, {55, "     0"}}),
    };
    EXPECT_EQ(rows(), expected);
    // Each row except the rules is 60 wide. Row 8 is the inactive-drivers header, which keeps its
    // own length.
    for (std::size_t i = 0; i < rows().size(); ++i)
        if (rows()[i] != kRule) {
            EXPECT_EQ(rows()[i].size(), i == 8 ? kInactive.size() : 60u) << i;
        }
    // The flash and RAM figures are filled in only after a survey that reached the end.
    EXPECT_EQ(rig->main.flashUsed.text, " 71680 /  2097152  bytes");
    EXPECT_EQ(rig->main.ramUsed.text, " 65536 /  524288  bytes");
    // At least 30 cross-reference lines show that dnames.txt was read.
    EXPECT_GE(rig->main.crossRef.count(), 30);
    EXPECT_TRUE(runningDuringSurvey);
    expectCleanEnd();

    // Commands are compared exactly as the module received them. The DLIS? queries carry two
    // spaces before the address, and the four diag queries carry their own "\n".
    const std::vector<std::string> commands = {
        "*IDN?",
        "DIAG:DRIV:LIST?",
        "VXI:CONF:DNUM?",
        "VXI:CONF:DLAD?",
        "VXI:CONF:DLIS?  0",
        "VXI:CONF:DLIS?  8",
        "VXI:CONF:DLIS?  16",
        "VXI:CONF:DLIS?  24",
        "VXI:CONF:DLIS?  32",
        "VXI:CONF:DLIS?  40",
        "VXI:CONF:DLIS?  48",
        "VXI:CONF:DLIS?  64",
        "VXI:CONF:DLIS?  72",
        "diag:from:ava?\n",
        "diag:from:size?\n",
        "diag:dram:cre?\n",
        "diag:dram:cre? max,max\n",
    };
    EXPECT_EQ(rig->messages(), commands);
    // Every command is one write with END, and each query read asks for the Part's count.
    std::vector<std::size_t> readCounts;
    for (const auto& e : rig->simulator->transcript().entries()) {
        if (e.dir == sim::TranscriptEntry::Dir::Write)
            EXPECT_TRUE(e.end) << e.data;
        else if (e.dir == sim::TranscriptEntry::Dir::Read)
            readCounts.push_back(e.count);
    }
    // The counts follow the commands: 1054 for *IDN?, DRIV:LIST? and DNUM?, 512 for the address
    // list, 1054 for each of the nine DLIS? queries and 40 for each diag query.
    std::vector<std::size_t> expectedCounts = {1054, 1054, 1054, 512};
    expectedCounts.insert(expectedCounts.end(), 9, 1054);
    expectedCounts.insert(expectedCounts.end(), 4, 40);
    EXPECT_EQ(readCounts, expectedCounts);
}

TEST_F(Survey, UsesAnOpenSessionAndClosesIt) {
    use(test::SimFixture::withDefaultScenario());
    // A session already open before the click must be used and then closed by the survey.
    rig->openSession();
    EXPECT_EQ(rig->sessionsLeftOpen(), 1);
    run();
    expectCleanEnd();
    // A second survey opens its own session, and does not read dnames.txt again.
    const int lines = rig->main.crossRef.count();
    run();
    expectCleanEnd();
    // The same count after a second survey shows the cross-reference did not grow from another
    // load.
    EXPECT_EQ(rig->main.crossRef.count(), lines);
    // 13 rows again, not 26: each survey replaces the list.
    EXPECT_EQ(rows().size(), 13u);
}

// ---- Ways out before the first row: the boxes, the commands the module got, an empty list ----

// A box as the survey must show it. An I/O error box of an open session starts with the library's
// own line on the status, which is not the survey's to word: only what follows it is compared.
struct ExpectedBox {
    std::string title;
    std::string text;
    ui::Icon icon = ui::Icon::Warning;
    // When set, the box text is compared only after its first CRLF.
    bool afterStatusLine = false;
};

// Every I/O error box has this title and icon and starts with the status line.
ExpectedBox ioError(std::string context) { return {"I/O error", std::move(context), ui::Icon::Warning, true}; }

const std::string kReadFailed = "Got error reading response in visaEnter.";

struct EarlyEnd {
    const char* name;
    // An empty scenario means the fixture's default one.
    std::string scenario;           // empty: the built-in one
    std::string address;            // InstAddr; empty: the module's
    bool noCrossReference = false;  // the program folder holds no dnames.txt ("<folder>" in texts)
    std::vector<ExpectedBox> boxes;
    std::vector<std::string> messages;
};

// Each case stops at a different step. The messages list shows how far the survey got, and an
// empty list means nothing reached the module. A bad address opens no session. A foreign *IDN?
// reply stops after one command. The altered driver list stops quietly after two. A missing
// dnames.txt gives two boxes. A failed DNUM? gives two boxes, and a failed DLAD? gives only the
// I/O box.
std::vector<EarlyEnd> earlyEnds() {
    const std::string oneDevice = "      - {laddr: 8, model: 513}\n";
    return {
        {"SessionCannotBeOpened",
         "",
         "GPIB0::3::0",
         false,
         {{"I/O error",
           "Instrument failed to open.\r\nIs the above address for the Command Module correct?\r\n"
           "Is the VXI mainframe powered on?\r\nIs the GPIB cable connected to the Command Module?"}},
         {}},
        {"ModuleNotIdentified",
         scenario(oneDevice) + "    replies: {\"*IDN?\": \"SOMEONE ELSE,X1,0,1\\n\"}\n",
         "",
         false,
         {{"Download Communication Error",
           "The GPIB Visa address given is not that of an Q6705 or Q6706 command module."}},
         {"*IDN?"}},
        {"DriverListWithoutLocationWordEndsQuietly",
         scenario(oneDevice) + "    replies: {\"DIAG:DRIV:LIST?\": \"QSW11,Q6411B,A.02.01,RAM\\n\"}\n",
         "",
         false,
         {},
         {"*IDN?", "DIAG:DRIV:LIST?"}},
        {"CrossReferenceFileMissing",
         "",
         "",
         true,
         {{"Ferrowynd (Visa Library Version)", "ERROR: File <folder>/dnames.txt was not found.  Exiting.",
           ui::Icon::None},
          {"Unexpected Bad Data", "Unable to load driver data file 'dnames.txt'. "}},
         {"*IDN?", "DIAG:DRIV:LIST?"}},
        {"DeviceCountQueryFails",
         scenario(oneDevice, "    faults: [{on: \"VXI:CONF:DNUM?\", kind: timeout}]\n"),
         "",
         false,
         {ioError(kReadFailed),
          {"Device Communication Failed",
           "Command module is not responding.\r\nMake sure address matches Command Module switch settings "
           "(GPIB 70900 = Visa 'GPIB<n>::9::0')"}},
         {"*IDN?", "DIAG:DRIV:LIST?", "VXI:CONF:DNUM?"}},
        {"AddressListQueryFails",
         scenario(oneDevice, "    faults: [{on: \"VXI:CONF:DLAD?\", kind: timeout}]\n"),
         "",
         false,
         {ioError(kReadFailed)},
         {"*IDN?", "DIAG:DRIV:LIST?", "VXI:CONF:DNUM?", "VXI:CONF:DLAD?"}},
    };
}

// The early-end cases reuse the Survey fixture and its clean-end checks.
class SurveyEndsEarly : public Survey, public testing::WithParamInterface<EarlyEnd> {};

TEST_P(SurveyEndsEarly, ShowsItsBoxesAndLeavesTheListEmpty) {
    const EarlyEnd& c = GetParam();
    use(c.scenario.empty() ? test::SimFixture::withDefaultScenario() : test::SimFixture::withScenario(c.scenario));
    // The scratch folder is empty, so pointing the program folder at it hides dnames.txt.
    test::ScratchDir folder;
    if (c.noCrossReference) rig->ctx.programDir = folder.path();
    if (!c.address.empty()) rig->main.instAddr.text = c.address;
    // A stale row is added first, so an empty list at the end shows the survey clears the list
    // even when it ends early.
    rig->main.list1.add("old row");
    // The fake box is armed once for each box the case expects.
    for (std::size_t i = 0; i < c.boxes.size(); ++i) rig->fake.box.expect();
    run();

    const std::vector<test::Box>& shown = rig->fake.box.shown;
    ASSERT_EQ(shown.size(), c.boxes.size()) << testing::PrintToString(boxes());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        const ExpectedBox& want = c.boxes[i];
        std::string text = shown[i].text;
        if (want.afterStatusLine) {
            // The status line must be there and not empty, so the first CRLF must exist past
            // offset 0. Everything up to it and the CRLF itself are dropped.
            const std::size_t cut = text.find("\r\n");
            ASSERT_NE(cut, std::string::npos) << text;
            EXPECT_NE(cut, 0u) << "the status line is there";
            text.erase(0, cut + 2);
        }
        std::string wantText = want.text;
        // 8 is the length of "<folder>", which is replaced by the scratch folder's real path.
        if (const std::size_t at = wantText.find("<folder>"); at != std::string::npos)
            wantText.replace(at, 8, folder.path());
        EXPECT_EQ(shown[i].title, want.title);
        EXPECT_EQ(text, wantText);
        EXPECT_EQ(shown[i].buttons, ui::Buttons::Ok);
        EXPECT_EQ(shown[i].icon, want.icon);
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(rig->messages(), c.messages);
    expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, SurveyEndsEarly, testing::ValuesIn(earlyEnds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Survey, MissingCrossReferenceFileIsLookedForAgainNextTime) {
    use(test::SimFixture::withDefaultScenario());
    test::ScratchDir empty;
    // The first survey finds no dnames.txt and shows its two boxes. The second points at the
    // examples folder and must list all 13 rows, so the failed load was not kept.
    rig->ctx.programDir = empty.path();
    rig->fake.box.expect();
    rig->fake.box.expect();
    run();
    rig->ctx.programDir = FERROWYND_EXAMPLES;
    run();
    EXPECT_EQ(rows().size(), 13u);
}

TEST_F(Survey, DeviceQueryFailsStopsAtOnce) {
    use(
        test::SimFixture::withScenario(scenario("      - {laddr: 8, model: 513}\n"
                                                "      - {laddr: 16, model: 517}\n"
                                                "      - {laddr: 24, model: 521}\n",
                                                "    faults: [{on: \"VXI:CONF:DLIS?  16\", kind: error}]\n")));
    // The error on the second DLIS? query gives one I/O box. The survey stops there: the first
    // device's row stays, the third address is never queried, and no flash figure is written.
    rig->fake.box.expect();
    run();
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "I/O error");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].substr(0, 13), " 8    Q6411B ");
    EXPECT_EQ(rig->main.flashUsed.text, "");
    EXPECT_EQ(rig->messages().back(), "VXI:CONF:DLIS?  16");
    expectCleanEnd();
}

TEST_F(Survey, NoDevices) {
    // With an empty device list, the no-instruments line comes first, then the rule, header and
    // rule. All four drivers follow in the order RAM, FLASH, ROM.
    use(test::SimFixture::withScenario(scenario("      []\n")));
    run();
    EXPECT_TRUE(boxes().empty());
    ASSERT_EQ(rows().size(), 8u);
    EXPECT_EQ(rows()[0], kNoInstruments);
    EXPECT_EQ(rows()[1], kRule);
    EXPECT_EQ(rows()[2], kInactive);
    EXPECT_EQ(rows()[4].substr(19, 8), "QSW11.DU");
    EXPECT_EQ(rows()[5].substr(19, 8), "QPS40.DU");
    EXPECT_EQ(rows()[6].substr(19, 8), "QDM05.DU");  // FLASH before ROM
    EXPECT_EQ(rows()[7].substr(19, 8), "QDG50.DU");
    EXPECT_NE(rig->main.ramUsed.text, "");
    expectCleanEnd();
}

TEST_F(Survey, OnlyMessageBasedAndSkippedDevices) {
    // None of these gets a row: message-based, codes 6626, 18 and 20 that are passed over, and an
    // EXT device in A16. The list therefore opens with the no-instruments line.
    use(
        test::SimFixture::withScenario(scenario("      - {laddr: 0, model: 6706, class: MSG}\n"
                                                "      - {laddr: 8, model: 6626}\n"
                                                "      - {laddr: 16, model: 18}\n"
                                                "      - {laddr: 24, model: 20, class: EXT}\n"
                                                "      - {laddr: 32, model: 513, class: EXT, space: A16}\n")));
    run();
    EXPECT_TRUE(boxes().empty());
    ASSERT_FALSE(rows().empty());
    EXPECT_EQ(rows()[0], kNoInstruments);
    expectCleanEnd();
}

TEST_F(Survey, DeviceCountShorterOrLongerThanTheAddressList) {
    const std::string devices =
        "      - {laddr: 8, model: 1999}\n"
        "      - {laddr: 16, model: 1998}\n"
        "      - {laddr: 24, model: 1997}\n"
        "      - {laddr: 32, model: 1996}\n";
    // DNUM? says 3 for four addresses, so only three are queried. With 5, the walk runs past the
    // last address and starts over, so address 8 appears a fifth time.
    use(test::SimFixture::withScenario(scenario(devices, "    replies: {\"VXI:CONF:DNUM?\": \"3\\n\"}\n")));
    run();
    EXPECT_EQ(std::vector<std::string>(rows().begin(), rows().begin() + 3),
              (std::vector<std::string>{unknownRow(" 8"), unknownRow(" 16"), unknownRow(" 24")}));
    EXPECT_EQ(rows()[3], kRule);

    use(test::SimFixture::withScenario(scenario(devices, "    replies: {\"VXI:CONF:DNUM?\": \"5\\n\"}\n")));
    run();
    EXPECT_EQ(std::vector<std::string>(rows().begin(), rows().begin() + 6),
              (std::vector<std::string>{unknownRow(" 8"), unknownRow(" 16"), unknownRow(" 24"), unknownRow(" 32"),
                                        unknownRow(" 8"), kRule}));
}

TEST_F(Survey, BadDeviceReplies) {
    use(test::SimFixture::withScenario(
        scenario("      - {laddr: 8, dlis: \"8 1 4095,REG,A16\"}\n"
                 "      - {laddr: 16, dlis: \"16,2,4095,99999999999,REG,A16,0,0,READY\"}\n"
                 "      - {laddr: 24, dlis: \"24,3,4095,abc,REG,A16,0,0,READY\"}\n"
                 "      - {laddr: 32, model: 65535}\n"
                 "      - {laddr: 40, dlis: \"40,5,4095,65536,REG,A16,51712,64,READY\"}\n")));
    // Six boxes are armed. Addresses 8 and 16 each give two, and 24 and 40 give one each.
    for (int i = 0; i < 6; ++i) rig->fake.box.expect();
    run();
    // The "abc" reply is 8 characters shorter than the one before it, which held 11 nines, so its
    // box shows that reply's last 8 characters, "0,READY\n", after its own.
    const std::string addr = " Bad response, should begin with 6 numeric fields separated by commas, got: \r\n";
    // Each box quotes the reply field up to its filler: a shorter reply shows what an earlier one left.
    const std::vector<std::string> expected = {
        "Unexpected Bad Data|Badly formatted DLIS? data, got:\r\n8 1 4095,REG,A16\n",
        "Unexpected Bad Data|Address:  8" + addr + "8 1 4095,REG,A16\n",
        "Unexpected Bad Data|Error converting model number from: \r\n99999999999",
        "Unexpected Bad Data|Address:  16" + addr + "16,2,4095,99999999999,REG,A16,0,0,READY\n",
        "Unexpected Bad Data|Address:  24" + addr + "24,3,4095,abc,REG,A16,0,0,READY\n0,READY\n",
        "Unexpected Bad Data|Address:  40" + addr + "40,5,4095,65536,REG,A16,51712,64,READY\n\n",
    };
    EXPECT_EQ(boxes(), expected);
    for (const test::Box& b : rig->fake.box.shown) EXPECT_EQ(b.icon, ui::Icon::Warning);
    // 65535 is looked up as -1: no entry has it, so the device is an unknown instrument.
    ASSERT_GE(rows().size(), 1u);
    // Only address 32 gets a row. The other four replies end in boxes and are left out of the
    // list.
    EXPECT_EQ(rows()[0], unknownRow(" 32"));
    EXPECT_EQ(rows()[1], kRule);
    expectCleanEnd();
}

TEST_F(Survey, ConfigurationErrors) {
    use(
        test::SimFixture::withScenario(scenario("      - {laddr: 8, model: 513, config_error: \"-1 LOST DEVICE\"}\n"
                                                "      - {laddr: 16, model: 517, config_error: \"70000\"}\n"
                                                "      - {laddr: 24, model: 537, config_error: 3}\n")));
    run();
    EXPECT_TRUE(boxes().empty());
    ASSERT_GE(rows().size(), 3u);
    // "-1 LOST DEVICE" is cut to 12 characters after "CNFG ERR ". 70000 is shown as received.
    EXPECT_EQ(rows()[0],
              row({{1, " 8"}, {7, "Q6411B "}, {20, "QSW11.DU"}, {34, "CNFG ERR -1 LOST DEVI"}, {55, " 24576"}}));
    EXPECT_EQ(rows()[1], row({{1, " 16"}, {7, "Q6405A "}, {20, "QDM05.DU"}, {34, "CNFG ERR 70000"}, {55, " 40964"}}));
    // Code 3 puts "MISSING!" in column 45 while keeping the looked-up instrument and revision.
    EXPECT_EQ(rows()[2],
              row({{1, " 24"}, {7, "Q6440A "}, {20, "QPS40.DU"}, {34, "A.01.01"}, {45, "MISSING!"}, {55, " 16388"}}));
    // Their drivers were not searched: all three are listed as unused.
    std::vector<std::string> unused;
    // Rows 3 to 5 are the rule, header and rule, so the unused drivers start at row 6.
    for (std::size_t i = 6; i < rows().size(); ++i) unused.push_back(rows()[i].substr(19, 8));
    EXPECT_EQ(unused, (std::vector<std::string>{"QSW11.DU", "QPS40.DU", "QDM05.DU", "QDG50.DU"}));
}

TEST_F(Survey, RevisionMarksAndSharedDrivers) {
    const char* drivers = R"(    drivers:
      ram:
        - {name: QSW11, instrument: Q6411B, revision: A.00.50, size: 24576}
        - {name: QMX31, instrument: Q6431A, revision: A.12.5, size: 1}
      rom:
        - {name: QDM05, instrument: Q6405A, revision: A.01.1, size: 12288}
)";
    use(
        test::SimFixture::withScenario(scenario("      - {laddr: 8, model: 513}\n"
                                                "      - {laddr: 9, model: 513}\n"
                                                "      - {laddr: 16, model: 517}\n"
                                                "      - {laddr: 48, model: 529}\n",
                                                "", drivers)));
    run();
    EXPECT_TRUE(boxes().empty());
    ASSERT_EQ(rows().size(), 7u);
    // Both devices with model 513 use the same loaded QSW11. Each is marked, since 0.50 is older
    // than its cross-reference revision.
    EXPECT_EQ(rows()[0], row({{1, " 8"}, {7, "Q6411B "}, {20, "QSW11.DU"}, {33, "*A.00.50"}, {55, " 24576"}}));
    EXPECT_EQ(rows()[1], row({{1, " 9"}, {7, "Q6411B "}, {20, "QSW11.DU"}, {33, "*A.00.50"}, {55, " 24576"}}));
    // The cell shows the loaded entry's own text, and nothing of the cross-reference's A.01.04 behind it.
    EXPECT_EQ(rows()[2], row({{1, " 16"}, {7, "Q6405A "}, {20, "QDM05.DU"}, {34, "A.01.1"}, {55, " 40964"}}));
    // Loaded 12.5 is newer than A.03.00: no mark.
    EXPECT_EQ(rows()[3], row({{1, " 48"}, {7, "Q6431A "}, {20, "QMX31.DU"}, {34, "A.12.5"}, {55, " 20480"}}));
    // Every loaded driver serves an instrument: the header alone follows.
    EXPECT_EQ(std::vector<std::string>(rows().begin() + 4, rows().end()),
              (std::vector<std::string>{kRule, kInactive, kRule}));
}

TEST_F(Survey, FlashDriversWithoutRom) {
    const char* drivers = R"(    drivers:
      flash:
        - {name: QDM05, instrument: Q6405A, revision: A.01.04, size: 38912}
        - {name: QCT13, instrument: Q6413A, revision: A.01.03, size: 32768}
)";
    // With flash drivers and no ROM, the ROM and flash start addresses both stay 0.
    use(test::SimFixture::withScenario(scenario("      - {laddr: 16, model: 517}\n", "", drivers)));
    run();
    EXPECT_TRUE(boxes().empty());
    ASSERT_EQ(rows().size(), 5u);
    EXPECT_EQ(rows()[0], row({{1, " 16"}, {7, "Q6405A "}, {20, "QDM05.DU"}, {34, "A.01.04"}, {55, " 40964"}}));
    EXPECT_EQ(rows()[4], driverRow({{7, "Q6413A"}, {20, "QCT13.DU"}, {34, "A.01.03"}, {45, "FLASH"}, {55, " 32768"}}));
    EXPECT_EQ(rig->state.g_romStart, 0);
    EXPECT_EQ(rig->state.g_flashStart, 0);
}

TEST_F(Survey, ShortReplyIsSearchedWithWhatTheLongerOneLeft) {
    // The second reply is shorter than the REG device's before it, which left ",REG," behind it: the
    // survey reads the field as the module left it, lists the device and takes the stale comma as
    // the end of its model code.
    use(
        test::SimFixture::withScenario(scenario("      - {laddr: 8, model: 1999}\n"
                                                "      - {laddr: 9, dlis: \"9,1,4095,9\"}\n")));
    run();
    ASSERT_GE(rows().size(), 2u);
    EXPECT_EQ(rows()[0], unknownRow(" 8"));
    EXPECT_EQ(rows()[1], unknownRow(" 9"));
}

TEST_F(Survey, DeviceCountOrAddressBeyondTheirRange) {
    use(test::SimFixture::withScenario(
        scenario("      - {laddr: 8, model: 1999}\n", "    replies: {\"VXI:CONF:DNUM?\": \"100000\\n\"}\n")));
    rig->fake.box.expect();
    run();
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Unexpected Bad Data|Bad device count from VXI:CONF:DNUM?, got: \r\n"
                                                 "100000\n"}));
    EXPECT_TRUE(rows().empty());
    expectCleanEnd();

    // An address that fits no 32-bit number names no device: it is passed over without a query.
    use(test::SimFixture::withScenario(scenario("      - {laddr: 8, model: 1999}\n",
                                                "    replies: {\"VXI:CONF:DNUM?\": \"2\\n\", "
                                                "\"VXI:CONF:DLAD?\": \"99999999999,8\\n\"}\n")));
    run();
    EXPECT_TRUE(boxes().empty());
    ASSERT_FALSE(rows().empty());
    EXPECT_EQ(rows()[0], unknownRow(" 8"));
    EXPECT_EQ(rows()[1], kRule);
    // Index 4 follows *IDN?, DRIV:LIST?, DNUM? and DLAD?, so the first DLIS? already goes to 8,
    // and the too-large address is never queried.
    EXPECT_EQ(rig->messages()[4], "VXI:CONF:DLIS?  8");
}

}  // namespace
}  // namespace ferrowynd::status
