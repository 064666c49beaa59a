// "Perform Download" end to end against a simulated mainframe: the bytes the module received, the
// memory commands, the boxes in order, and every way out.
#include "download/download_sequence.h"

#include "core/text_rules.h"
#include "download/memory_allocation.h"
#include "support/download_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::ScratchDir;
using test::SimFixture;
using Lines = std::vector<std::string>;

struct MainframeSetup {
    std::string idn = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00";
    long long dramMax = 524288;
    long long nram = 0;
    std::string ram;    // YAML list items, each "{name: ..., ...}", comma-separated
    std::string flash;  // the same
    std::string faults;
};

std::string scenario(const MainframeSetup& m) {
    return "mainframes:\n"
           "  - address: GPIB0::9::0::INSTR\n"
           "    idn: \"" +
           m.idn +
           "\"\n"
           "    switch: run\n"
           "    restart_seconds: 5\n"
           "    memory: {flash_size: 2097152, flash_room: 8, dram_max: " +
           std::to_string(m.dramMax) + ", dram_max_drivers: 64, dram_size: 65536, nram: " + std::to_string(m.nram) +
           ", rdisk: 0}\n"
           "    drivers:\n"
           "      ram: [" +
           m.ram +
           "]\n"
           "      rom: [{name: QROM1, instrument: Q6400A, revision: A.01.00, size: 8192}]\n"
           "      flash: [" +
           m.flash +
           "]\n"
           "    faults: [" +
           m.faults + "]\n";
}

const std::string kQueries[] = {"*IDN?", "DIAG:DRIV:LIST?", "diag:nram:cre?", "diag:rdisk:cre?"};
const std::string kRamDone =
    "Please turn mainframe power OFF and then back ON to reset Q6706.\r\n"
    "  Then press 'Get Driver Status' again to see the updated system status.\r\n";
const std::string kFlashDone =
    "Place 'Run/Load' switch beneath GPIB connector to the 'Run' position.\r\n"
    "Turn mainframe power OFF and then back ON to reset Q6706.";
const std::string kLoadPrompt =
    "Place 'Run/Load' switch beneath GPIB connector to the 'Load' position.\r\n"
    "Wait until 'Ready' light on Command Module becomes steady, and then press OK.";

class DownloadSequence : public testing::Test {
protected:
    // What the windows showed while each box was up.
    struct AtBox {
        bool progressShown;
        int busyDepth;
        visa::ViSession session;
    };

    void make(const std::function<void(MainframeSetup&)>& adjust = {}) {
        MainframeSetup m;
        if (adjust) adjust(m);
        f = SimFixture::withScenario(scenario(m));
        f->state.loadDefaults();
        f->main.location.select(0);  // as the main window does when it loads
        f->fake.box.onShow = [this](const test::Box&) {
            atBox.push_back({f->progress.shown, f->fake.busy.depth, f->state.g_visaId});
        };
        f->progress.changed.connect([this] { progressEverShown = progressEverShown || f->progress.shown; });
    }
    std::string add(const std::string& name, const std::string& bytes) {
        std::string line = dir.write(name, bytes);
        f->main.downList.add(line);
        return line;
    }
    void run() { downloadDriverClick(f->ctx); }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& b : f->fake.box.shown) out.push_back(b.title);
        return out;
    }
    // The messages that are not driver data.
    Lines commands() const {
        Lines out;
        for (const auto& m : f->messages())
            if (m.rfind("DIAG:DRIV:LOAD", 0) != 0) out.push_back(m);
        return out;
    }
    // Every way out: the progress window gone, the pointer back, no session left open.
    void expectCleanEnd() const {
        EXPECT_FALSE(f->progress.shown);
        EXPECT_EQ(f->fake.busy.depth, 0);
        EXPECT_EQ(f->state.g_visaId, 0u);
        EXPECT_EQ(f->state.g_defRM, 0u);
        EXPECT_EQ(f->visa.openSessionCount(), 0u);
        EXPECT_FALSE(f->main.operationRunning);
    }
    // The last box was shown after everything had been put back.
    void expectLastBoxAfterCleanUp() const {
        ASSERT_FALSE(atBox.empty());
        EXPECT_FALSE(atBox.back().progressShown);
        EXPECT_EQ(atBox.back().busyDepth, 0);
        EXPECT_EQ(atBox.back().session, 0u);
    }

    std::unique_ptr<SimFixture> f;
    ScratchDir dir;
    std::vector<AtBox> atBox;
    bool progressEverShown = false;
};

// ---- RAM downloads of every piece boundary ----

struct Piece {
    std::size_t length;
    bool end;
};

struct SizeCase {
    const char* name;
    std::size_t fileSize;
    std::vector<Piece> pieces;
};

std::vector<Piece> repeat(std::size_t n, Piece p) { return std::vector<Piece>(n, p); }
std::vector<Piece> operator+(std::vector<Piece> a, const std::vector<Piece>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const SizeCase kSizeCases[] = {
    {"Bytes500", 500, {{499, true}}},
    {"Bytes1023", 1023, {{1022, true}}},
    {"Bytes1024", 1024, {{1023, true}}},
    // 1024 bytes to send: one whole piece with END, never an empty write after it.
    {"Bytes1025", 1025, {{1024, true}}},
    {"Bytes2049", 2049, {{1024, false}, {1024, true}}},
    {"Bytes6200", 6200, repeat(6, {1024, false}) + std::vector<Piece>{{55, true}}},
};

class RamDownload : public DownloadSequence, public testing::WithParamInterface<SizeCase> {};

TEST_P(RamDownload, ModuleGetsTheFileInPiecesAndRestarts) {
    const SizeCase& c = GetParam();
    make();
    const std::string bytes = test::driverFileBytes(c.fileSize, test::kRamHeader, "DRVT", "INSTT", "A.01.07");
    add("drvt.du", bytes);
    f->fake.box.expect();
    run();

    ASSERT_EQ(titles(), Lines{"Driver Download Complete"});
    const test::Box& done = f->fake.box.shown[0];
    EXPECT_EQ(done.text, kRamDone);
    EXPECT_EQ(done.buttons, ui::Buttons::Ok);
    EXPECT_EQ(done.icon, ui::Icon::None);
    expectLastBoxAfterCleanUp();
    expectCleanEnd();

    std::vector<sim::TranscriptEntry> writes = test::simWrites(*f);
    std::vector<std::string> cmds = commands();
    ASSERT_EQ(cmds.size(), 9u);
    EXPECT_EQ(Lines(cmds.begin(), cmds.begin() + 4), Lines(std::begin(kQueries), std::end(kQueries)));
    EXPECT_EQ(cmds[4], "diag:dram:cre? max,max");
    EXPECT_EQ(cmds[5].rfind("diag:dram:cre  ", 0), 0u);
    EXPECT_EQ(cmds[6], "DIAG:BOOT");
    EXPECT_EQ(cmds[7], "diag:dram:cre?");
    EXPECT_EQ(cmds[8], "DIAG:BOOT");

    // The pieces stand between "diag:dram:cre?" and the last "DIAG:BOOT".
    ASSERT_EQ(writes.size(), 8 + c.pieces.size() + 1);
    std::string received;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const sim::TranscriptEntry& w = writes[8 + i];
        EXPECT_EQ(w.data.size(), c.pieces[i].length) << "piece " << i;
        EXPECT_EQ(w.end, c.pieces[i].end) << "piece " << i;
        received += w.data;
    }
    EXPECT_EQ(received, bytes.substr(0, bytes.size() - 1)) << "every byte but the last, unchanged";

    // The module stored the driver; memory was created for its image rounded up to 4.
    std::vector<sim::StoredDriver> ram = f->simulator->mainframe(0).ramDrivers();
    ASSERT_EQ(ram.size(), 1u);
    EXPECT_EQ(ram[0].name, "DRVT");
    EXPECT_EQ(ram[0].revision, "A.01.07");
    EXPECT_EQ(cmds[5], "diag:dram:cre " + numberText(roundUpTo4(ram[0].size)) + ", 1");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RamDownload, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadSequence, MemoryTotalRoundsEachImageUpToFour) {
    make();
    add("a.du", test::driverFileWithImageSize(1001));
    add("b.du", test::driverFileWithImageSize(2000));
    add("c.du", test::driverFileWithImageSize(3));
    f->fake.box.expect();
    run();
    Lines cmds = commands();
    ASSERT_GE(cmds.size(), 6u);
    EXPECT_EQ(cmds[5], "diag:dram:cre  3008, 3");
    EXPECT_EQ(f->messages().size(), 4u + 4u + 3u + 1u);
}

TEST_F(DownloadSequence, SameFileListedTwiceIsSentAndCountedTwice) {
    make();
    const std::string line = add("a.du", test::driverFileBytes(700, test::kRamHeader, "DRVA"));
    f->main.downList.add(line);
    f->fake.box.expect();
    run();
    const std::string image = test::driverFileBytes(700, test::kRamHeader, "DRVA");
    Lines msgs = f->messages();
    ASSERT_EQ(msgs.size(), 11u);
    EXPECT_EQ(msgs[5], "diag:dram:cre " + numberText(2 * roundUpTo4(679)) + ", 2");
    EXPECT_EQ(msgs[8], image.substr(0, 699));
    EXPECT_EQ(msgs[9], image.substr(0, 699));
}

// ---- Flash ROM ----

TEST_F(DownloadSequence, FlashDownloadWaitsForLoaderModeThenInstalls) {
    make([](MainframeSetup& m) {
        m.ram = "{name: DRVA, instrument: INSTA, revision: A.01.00, size: 4096}";
        m.flash = "{name: QOLD1, instrument: Q6499A, revision: A.01.00, size: 4096}";
    });
    f->main.location.select(1);
    const std::string a = test::driverFileBytes(2049, test::kFlashHeader, "DRVA", "INSTA", "A.02.00");
    const std::string b = test::driverFileBytes(6200, test::kFlashHeader, "DRVB", "INSTB", "A.03.00");
    add("drva.du", a);
    add("drvb.du", b);
    int loadPrompts = 0;
    auto record = f->fake.box.onShow;
    f->fake.box.onShow = [&](const test::Box& box) {
        record(box);
        // The user sets the switch only at the second prompt: the first OK finds the module in Run.
        if (box.title == "Ready For Flash Download, Set Load Switch ON" && ++loadPrompts == 2)
            f->simulator->mainframe(0).setSwitchLoad(true);
    };
    for (int i = 0; i < 5; ++i) f->fake.box.expect();
    run();

    ASSERT_EQ(titles(),
              (Lines{"Driver Erase Warning", "Driver Erase Warning", "Ready For Flash Download, Set Load Switch ON",
                     "Ready For Flash Download, Set Load Switch ON", "Adjust Run/Load Switch and Cycle Power"}));
    EXPECT_NE(f->fake.box.shown[0].text.find("        QOLD1"), std::string::npos);
    EXPECT_NE(f->fake.box.shown[1].text.find("  DRVA"), std::string::npos) << "DRVA is in RAM and listed: shadowed";
    EXPECT_EQ(f->fake.box.shown[2].text, kLoadPrompt);
    EXPECT_EQ(f->fake.box.shown[2].buttons, ui::Buttons::Ok);
    EXPECT_EQ(f->fake.box.shown[4].text, kFlashDone);
    EXPECT_EQ(f->fake.box.shown[4].icon, ui::Icon::None);
    expectLastBoxAfterCleanUp();
    expectCleanEnd();

    EXPECT_EQ(commands(), (Lines{"*IDN?", "DIAG:DRIV:LIST?", "*IDN?", "*IDN?", "diag:from:cre  2", "diag:from:cre?",
                                 "diag:from:ava?", "DIAG:DRIV:INST"}));
    Lines msgs = f->messages();
    ASSERT_EQ(msgs.size(), 10u);
    EXPECT_EQ(msgs[7], a.substr(0, a.size() - 1));
    EXPECT_EQ(msgs[8], b.substr(0, b.size() - 1));
    std::vector<sim::StoredDriver> flash = f->simulator->mainframe(0).flashDrivers();
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash[0].name, "DRVA");
    EXPECT_EQ(flash[1].name, "DRVB");
    EXPECT_TRUE(f->state.g_loaderOn);
}

TEST_F(DownloadSequence, FlashToAModuleWithoutFlashIsRefused) {
    make([](MainframeSetup& m) { m.idn = "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02"; });
    f->main.location.select(1);
    add("a.du", test::driverFileBytes(700, test::kFlashHeader));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"Illegal Setting"});
    EXPECT_EQ(f->fake.box.shown[0].text,
              "Flash ROM drivers not available with your controller.  Change download location and re-try.");
    EXPECT_EQ(commands(), (Lines{"*IDN?", "DIAG:DRIV:LIST?"}));
    expectCleanEnd();
}

TEST_F(DownloadSequence, BadThirdFileStopsFlashBeforeTheLoaderPrompt) {
    make();
    f->main.location.select(1);
    add("a.du", test::driverFileBytes(700, test::kFlashHeader, "DRVA"));
    add("b.du", test::driverFileBytes(900, test::kFlashHeader, "DRVB"));
    const std::string bad = add("c.du", "DIAG:DRIV:LOAD:FLASH #0 nothing here");
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"File Read Error"});
    EXPECT_EQ(f->fake.box.shown[0].text, "IEEE block data format bad for file: " + bad);
    EXPECT_EQ(commands(), (Lines{"*IDN?", "DIAG:DRIV:LIST?"}));
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
}

// ---- Bad input: each gets its box, and nothing but the opening queries reaches the module ----

struct BadInput {
    const char* name;
    std::string bytes;  // empty: the line names no file
    enum Kind { File, Missing, Folder, ParenFolder } kind;
    std::string title;
    std::string text;  // the list line follows it
};

std::vector<BadInput> badInputs() {
    return {
        {"MissingFile", "", BadInput::Missing, "File Open or Read Error", "No such file or directory\r\n"},
        {"Folder", "", BadInput::Folder, "File Open or Read Error", "Is a directory\r\n"},
        {"ParenthesisInFolder", test::driverFileBytes(700), BadInput::ParenFolder, "File Open or Read Error",
         "A file path holding \"(\" cannot be read.\r\n"},
        {"OneByteFile", "D", BadInput::File, "File Read Error", "Illegal file format for file: "},
        {"NoDiagDriv", test::driverFileWithImageSize(1000, 64, "DIAG:LOAD "), BadInput::File, "File Read Error",
         "Illegal file format for file: "},
        {"NoBlockMark", "DIAG:DRIV:LOAD 64 bytes follow" + std::string(80, 'x'), BadInput::File, "File Read Error",
         "Illegal file format for file: "},
        {"IndefiniteBlock", "DIAG:DRIV:LOAD #0" + std::string(80, 'x'), BadInput::File, "File Read Error",
         "IEEE block data format bad for file: "},
        {"LengthDigitsNotWhole", "DIAG:DRIV:LOAD #4 1e3" + std::string(80, 'x'), BadInput::File, "File Read Error",
         "IEEE block data format bad for file: "},
        {"BlockLongerThanFile", test::driverFileBytes(3000).substr(0, 2999), BadInput::File, "File Read Error",
         "IEEE block data format bad for file: "},
        {"BlockShorterThanFile", test::driverFileBytes(3000) + "x", BadInput::File, "File Read Error",
         "IEEE block data format bad for file: "},
        {"ImageSizeTwoToThe31", test::driverFileWithImageSize(0x80000000u), BadInput::File, "File Open or Read Error",
         "The driver image size is 2147483648 bytes, 2^31 or more.\r\n"},
    };
}

class BadDownloadInput : public DownloadSequence, public testing::WithParamInterface<BadInput> {};

TEST_P(BadDownloadInput, IsRefusedBeforeAnyDriverByte) {
    const BadInput& c = GetParam();
    make();
    add("good.du", test::driverFileBytes(700));  // a good file first: it is not sent either
    std::string line;
    switch (c.kind) {
        case BadInput::File: line = dir.write("bad.du", c.bytes); break;
        case BadInput::Missing: line = dir.path() + "/missing.du"; break;
        case BadInput::Folder: line = dir.path(); break;
        case BadInput::ParenFolder:
            dir.write("Drivers ", c.bytes);  // what the cut path would name
            line = dir.write("Drivers (old)/bad.du", c.bytes);
            break;
    }
    f->main.downList.add(line);
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{c.title});
    EXPECT_EQ(f->fake.box.shown[0].text, c.text + line);
    EXPECT_EQ(f->fake.box.shown[0].icon, ui::Icon::Warning);
    EXPECT_EQ(f->messages(), Lines(std::begin(kQueries), std::end(kQueries)));
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, BadDownloadInput, testing::ValuesIn(badInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadSequence, MoreThanSixtyFourFilesAreRefusedAfterTheEraseWarnings) {
    make([](MainframeSetup& m) { m.ram = "{name: QKEEP, instrument: Q6401A, revision: A.01.00, size: 4096}"; });
    for (int i = 0; i < 65; ++i) f->main.downList.add(dir.path() + "/never-read-" + std::to_string(i) + ".du");
    f->fake.box.expect();  // RAM erase warning for QKEEP
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), (Lines{"Driver Erase Warning", "Memory Size Error"}));
    EXPECT_EQ(f->fake.box.shown[1].text,
              "Only 64 drivers may be downloaded, you specified:  65.\r\nTry fewer drivers.");
    EXPECT_EQ(f->messages(), Lines(std::begin(kQueries), std::end(kQueries)));
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
}

// ---- The other ways out ----

TEST_F(DownloadSequence, EmptyListOrNoDestinationEndBeforeAnythingIsOpened) {
    make();
    f->fake.box.expect();
    run();
    f->main.downList.add("/d/a.du");
    f->main.location.select(-1);
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), (Lines{"Selected Files Error", "Download Location Error"}));
    EXPECT_EQ(f->fake.box.shown[0].text, "No files have been selected to download.  Use 'Select Files to Download' ");
    EXPECT_EQ(f->fake.box.shown[1].text, "You must specify the location (Flash ROM or NV RAM) for the driver.");
    EXPECT_EQ(f->fake.busy.pushes, 0);
    EXPECT_TRUE(f->messages().empty());
    expectCleanEnd();
}

TEST_F(DownloadSequence, FailedOpenRestoresThePointer) {
    make();
    f->main.instAddr.text = "GPIB0::5::0";
    add("a.du", test::driverFileBytes(700));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"I/O error"});
    EXPECT_EQ(f->fake.busy.pushes, 1);
    expectCleanEnd();
}

TEST_F(DownloadSequence, UnknownModuleEndsAfterIdentification) {
    make([](MainframeSetup& m) { m.idn = "SOMEONE,OTHER,0,1"; });
    add("a.du", test::driverFileBytes(700));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"Download Communication Error"});
    EXPECT_EQ(f->messages(), Lines{"*IDN?"});
    expectCleanEnd();
}

TEST_F(DownloadSequence, CancelInAnEraseWarningEndsQuietly) {
    make([](MainframeSetup& m) { m.nram = 4096; });
    add("a.du", test::driverFileBytes(700));
    f->fake.box.expect(ui::Answer::Cancel);
    run();
    ASSERT_EQ(titles(), Lines{"Driver Erase Warning"});
    EXPECT_EQ(f->messages(), Lines(std::begin(kQueries), std::end(kQueries)));
    expectCleanEnd();
}

TEST_F(DownloadSequence, FailedLoaderQueryEnds) {
    make([](MainframeSetup& m) { m.faults = "{on: \"*IDN?\", nth: 2, kind: timeout}"; });
    f->main.location.select(1);
    add("a.du", test::driverFileBytes(700, test::kFlashHeader));
    f->fake.box.expect();
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), (Lines{"Ready For Flash Download, Set Load Switch ON", "I/O error"}));
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
}

TEST_F(DownloadSequence, FailedAllocationRemovesTheProgressWindow) {
    make([](MainframeSetup& m) { m.dramMax = 1000; });
    add("a.du", test::driverFileBytes(2049));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"Memory Size Error"});
    EXPECT_TRUE(progressEverShown);
    EXPECT_TRUE(atBox.back().progressShown) << "the box is shown while the window is up";
    expectCleanEnd();
    EXPECT_EQ(commands().back(), "diag:dram:cre? max,max");
}

TEST_F(DownloadSequence, SecondOfThreeTransfersFailsNoThirdNoRestart) {
    // 8 command writes, then file one (2 pieces) is writes 9 and 10; file two fails at write 12.
    make([](MainframeSetup& m) { m.faults = "{write: 12, kind: error}"; });
    add("a.du", test::driverFileBytes(2049, test::kRamHeader, "DRVA"));
    add("b.du", test::driverFileBytes(2049, test::kRamHeader, "DRVB"));
    add("c.du", test::driverFileBytes(2049, test::kRamHeader, "DRVC"));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"I/O error"});
    EXPECT_EQ(test::simWrites(*f).size(), 12u) << "nothing after the failed write";
    EXPECT_EQ(commands().back(), "diag:dram:cre?") << "no restart after a failed transfer";
    expectCleanEnd();
}

TEST_F(DownloadSequence, FailedInstallEnds) {
    make([](MainframeSetup& m) { m.faults = "{on: \"DIAG:DRIV:INST\", kind: error}"; });
    f->main.location.select(1);
    add("a.du", test::driverFileBytes(700, test::kFlashHeader));
    f->fake.box.onShow = [&](const test::Box& box) {
        if (box.title == "Ready For Flash Download, Set Load Switch ON") f->simulator->mainframe(0).setSwitchLoad(true);
    };
    f->fake.box.expect();
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), (Lines{"Ready For Flash Download, Set Load Switch ON", "I/O error"}));
    expectCleanEnd();
}

TEST_F(DownloadSequence, FailedFinalRestartEnds) {
    make([](MainframeSetup& m) { m.faults = "{on: \"DIAG:BOOT\", nth: 2, kind: error}"; });
    add("a.du", test::driverFileBytes(700));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"I/O error"});
    EXPECT_EQ(f->progress.reboot2.text, "Rebooting ..... back in  40 seconds.");
    expectCleanEnd();
}

TEST_F(DownloadSequence, ClosingTheMainWindowEndsBetweenPiecesWithoutABox) {
    make();
    add("a.du", test::driverFileBytes(6200));
    f->fake.pump.onEvents = [&] {
        if (test::simWrites(*f).size() == 10) f->main.abortRequested = true;
    };
    run();
    EXPECT_TRUE(f->fake.box.shown.empty());
    std::vector<sim::TranscriptEntry> writes = test::simWrites(*f);
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes[8].data.size(), 1024u);
    EXPECT_EQ(writes[9].data.size(), 1024u);
    EXPECT_FALSE(writes[9].end) << "stopped after a whole piece, not inside one";
    EXPECT_EQ(commands().back(), "diag:dram:cre?") << "no restart";
    expectCleanEnd();
}

TEST_F(DownloadSequence, SessionLeftOpenByTheAddressWindowIsClosedFirst) {
    make();
    f->openSession();
    const visa::ViSession earlier = f->state.g_visaId;
    add("a.du", test::driverFileBytes(700));
    f->fake.box.expect();
    run();
    EXPECT_NE(earlier, 0u);
    EXPECT_EQ(titles(), Lines{"Driver Download Complete"});
    expectCleanEnd();
}

TEST_F(DownloadSequence, NothingStartsWhileAnotherOperationRuns) {
    make();
    add("a.du", test::driverFileBytes(700));
    ui::OperationScope running(f->main);
    run();
    EXPECT_TRUE(f->fake.box.shown.empty());
    EXPECT_TRUE(f->messages().empty());
    EXPECT_EQ(f->fake.busy.pushes, 0);
}

TEST_F(DownloadSequence, ProgressWindowShowsFileNumberAndLabels) {
    make();
    add("a.du", test::driverFileBytes(700, test::kRamHeader, "DRVA"));
    const std::string b = add("b.du", test::driverFileBytes(800, test::kRamHeader, "DRVB"));
    std::vector<int> fileNumbers;
    f->progress.changed.connect([&] {
        if (fileNumbers.empty() || fileNumbers.back() != f->progress.fileNumber)
            fileNumbers.push_back(f->progress.fileNumber);
    });
    f->fake.box.onShow = [&](const test::Box&) {
        EXPECT_EQ(f->progress.vxiMemory.text, "Initializing memory for driver(s).");
        EXPECT_EQ(f->progress.reboot1.text, "Rebooting .... back in  40 seconds.");
        EXPECT_EQ(f->progress.downFilename.text, "Downloading file: " + b);
        EXPECT_EQ(f->progress.bytesInFile.text, "Have downloaded  799 bytes of the  799 bytes in the driver.");
        EXPECT_EQ(f->progress.reboot2.text, "Rebooting ..... back in  40 seconds.");
        EXPECT_EQ(f->progress.fileCount, 2);
    };
    f->fake.box.expect();
    run();
    EXPECT_EQ(fileNumbers, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace ferrowynd::download
