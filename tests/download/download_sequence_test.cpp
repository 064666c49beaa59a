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

// The defaults describe a mainframe with empty RAM and flash driver lists and no faults; tests
// change fields through make().
struct MainframeSetup {
    std::string idn = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00";
    long long dramMax = 524288;
    long long nram = 0;
    std::string ram{};    // YAML list items, each "{name: ..., ...}", comma-separated
    std::string flash{};  // the same
    std::string faults{};
};

// The same scenario shape as the audit tests, with the RAM and flash driver lists, the nram size
// and the faults taken from the setup.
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

// The four queries a RAM download sends before changing anything; a refused RAM download that got
// past them has sent exactly these.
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

    // Builds a new simulator for each test from the adjusted setup, then hooks box display and the
    // progress window.
    void make(const std::function<void(MainframeSetup&)>& adjust = {}) {
        MainframeSetup m;
        if (adjust) adjust(m);
        f = SimFixture::withScenario(scenario(m));
        // Each box records the progress window's state, the busy depth and the open session at the
        // moment it shows, which expectLastBoxAfterCleanUp reads.
        f->fake.box.onShow = [this](const test::Box&) {
            atBox.push_back({f->progress.shown, f->fake.busy.depth, f->state.g_visaId});
        };
        // progressEverShown only ever turns true, so a window that was shown and later hidden
        // still counts; the connection is kept as a member so it lasts through run().
        progressWatch =
            f->progress.changed.connect([this] { progressEverShown = progressEverShown || f->progress.shown; });
    }
    // Returns the written file's path, which the box texts and outcome.at repeat.
    std::string add(const std::string& name, const std::string& bytes) {
        std::string line = dir.write(name, bytes);
        f->main.downList.add(line);
        return line;
    }
    void run() { outcome = downloadDriverClick(f->ctx); }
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
        if (f->simulator) {
            EXPECT_EQ(f->sessionsLeftOpen(), 0) << "the module saw every session closed";
        }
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
    DownloadOutcome outcome;
    bool progressEverShown = false;
    ui::Connection progressWatch;
};

// ---- RAM downloads of every piece boundary ----

struct Piece {
    std::size_t length;
    bool end;
    bool operator==(const Piece&) const = default;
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

// The file's last byte is never sent, so the sizes traced are: 1025 sends 1024, one whole piece
// with END; 2049 sends 2048, two pieces with END on the second; 6200 sends 6199 = 6 × 1024 + 55.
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
    EXPECT_EQ(outcome.result, DownloadOutcome::Result::CompletedRam);
    EXPECT_TRUE(outcome.changedModule);
    const test::Box& done = f->fake.box.shown[0];
    EXPECT_EQ(done.text, kRamDone);
    EXPECT_EQ(done.buttons, ui::Buttons::Ok);
    EXPECT_EQ(done.icon, ui::Icon::None);
    expectLastBoxAfterCleanUp();
    expectCleanEnd();

    std::vector<sim::TranscriptEntry> writes = test::simWrites(*f);
    std::vector<std::string> cmds = commands();
    // Nine commands: the four queries, the maximum query, the create, a restart, a query of the
    // created memory and the final restart.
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
    // The create command's size is the stored image size rounded up to a multiple of 4;
    // numberText's leading blank gives the two blanks after "cre".
    EXPECT_EQ(cmds[5], "diag:dram:cre " + numberText(roundUpTo4(ram[0].size)) + ", 1");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RamDownload, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Traced: 1001 rounds to 1004, 2000 stays 2000 and 3 rounds to 4, so 3008 for 3 drivers; the
// messages are the 4 queries, 4 memory and restart commands, 3 data messages and the final
// restart.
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

// The listed line appears twice, so the same data is sent twice and memory is created for two
// images, 2 × 680.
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
    // The handler from make() is kept and called first, so the box snapshots are still taken.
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
    EXPECT_EQ(f->fake.box.shown[2].buttons, ui::Buttons::OkCancel);
    EXPECT_EQ(f->fake.box.shown[4].text, kFlashDone);
    EXPECT_EQ(f->fake.box.shown[4].icon, ui::Icon::None);
    EXPECT_EQ(outcome.result, DownloadOutcome::Result::CompletedFlash);
    expectLastBoxAfterCleanUp();
    expectCleanEnd();

    EXPECT_EQ(commands(), (Lines{"*IDN?", "DIAG:DRIV:LIST?", "*IDN?", "*IDN?", "diag:from:cre  2", "diag:from:cre?",
                                 "diag:from:ava?", "DIAG:DRIV:INST"}));
    Lines msgs = f->messages();
    // Ten messages: the eight commands and one data message for each file, each without its last
    // byte.
    ASSERT_EQ(msgs.size(), 10u);
    EXPECT_EQ(msgs[7], a.substr(0, a.size() - 1));
    EXPECT_EQ(msgs[8], b.substr(0, b.size() - 1));
    std::vector<sim::StoredDriver> flash = f->simulator->mainframe(0).flashDrivers();
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash[0].name, "DRVA");
    EXPECT_EQ(flash[1].name, "DRVB");
    EXPECT_TRUE(f->state.g_loaderOn);
}

// The loader prompt has a way out: nothing has been written when it shows, and a module that never
// answers in loader mode would otherwise hold the user for ever.
TEST_F(DownloadSequence, CancelAtTheLoaderPromptEndsWithNothingChanged) {
    // The flash already holds QOLD1, so the first box is its erase warning, answered OK before the
    // loader prompt is cancelled.
    make([](MainframeSetup& m) { m.flash = "{name: QOLD1, instrument: Q6499A, revision: A.01.00, size: 4096}"; });
    f->main.location.select(1);
    add("drva.du", test::driverFileBytes(2049, test::kFlashHeader, "DRVA", "INSTA", "A.02.00"));
    f->fake.box.expect();                    // the Flash erase warning: OK
    f->fake.box.expect(ui::Answer::Cancel);  // the loader prompt
    run();
    EXPECT_EQ(titles(), (Lines{"Driver Erase Warning", "Ready For Flash Download, Set Load Switch ON"}));
    EXPECT_EQ(outcome.result, DownloadOutcome::Result::Cancelled);
    EXPECT_EQ(outcome.at, "loader prompt");
    // Every message ending in '?' shows only queries reached the module before the cancel.
    for (const std::string& m : f->messages()) EXPECT_EQ(m.back(), '?') << "only queries: " << m;
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
    ASSERT_EQ(f->simulator->mainframe(0).flashDrivers().size(), 1u);
    EXPECT_EQ(f->simulator->mainframe(0).flashDrivers()[0].name, "QOLD1");
}

TEST_F(DownloadSequence, FlashToAModuleWithoutFlashIsRefused) {
    // This identity names a controller that has no flash, so the flash download is refused after
    // the identity and driver list queries.
    make([](MainframeSetup& m) { m.idn = "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02"; });
    f->main.location.select(1);
    add("a.du", test::driverFileBytes(700, test::kFlashHeader));
    f->fake.box.expect();
    run();
    ASSERT_EQ(titles(), Lines{"Illegal Setting"});
    EXPECT_EQ(outcome.result, DownloadOutcome::Result::Refused);
    EXPECT_EQ(outcome.at, "controller");
    EXPECT_EQ(f->fake.box.shown[0].text,
              "Flash ROM drivers not available with your controller.  Change download location and re-try.");
    EXPECT_EQ(commands(), (Lines{"*IDN?", "DIAG:DRIV:LIST?"}));
    expectCleanEnd();
}

// The bad file is the third; it is refused before the loader prompt and before any data, so the
// first two files are not sent either.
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

// ---- A file whose load command is for the other store: refused before anything changes ----

struct WrongStoreCase {
    // header is the load command the wrong file starts with; destination is the wording the
    // refusal box uses for the selected location.
    const char* name;
    int location;  // 0 RAM, 1 Flash ROM
    std::string header;
    const char* destination;
};

class WrongStore : public DownloadSequence, public testing::WithParamInterface<WrongStoreCase> {};

// A good file comes first, so the refusal falls on the second file and shows that every header is
// checked before anything is written; the fixture's snapshot handler is removed, and three OKs are
// queued for any erase warnings.
TEST_P(WrongStore, IsRefusedInTheHeaderPassWithNothingWritten) {
    const WrongStoreCase& c = GetParam();
    make([](MainframeSetup& m) {
        m.ram = "{name: DRVR, instrument: INSTR, revision: A.01.00, size: 4096}";
        m.flash = "{name: DRVF, instrument: INSTF, revision: A.01.00, size: 4096}";
    });
    f->main.location.select(c.location);
    add("good.du", test::driverFileBytes(700, c.location == 1 ? test::kFlashHeader : test::kRamHeader, "DRVG"));
    const std::string wrong = add("wrong.du", test::driverFileBytes(900, c.header, "DRVW"));
    f->fake.box.onShow = {};
    for (int i = 0; i < 3; ++i) f->fake.box.expect();
    run();

    ASSERT_FALSE(f->fake.box.shown.empty());
    const test::Box& last = f->fake.box.shown.back();
    EXPECT_EQ(last.title, "Download Location Error");
    EXPECT_EQ(last.text, "Illegal download location for file: " + wrong + "\r\nIts load command does not load into " +
                             c.destination + ".");
    EXPECT_EQ(last.icon, ui::Icon::Warning);
    EXPECT_EQ(outcome.result, DownloadOutcome::Result::Refused);
    EXPECT_EQ(outcome.at, "file header: " + wrong);
    EXPECT_FALSE(outcome.changedModule);
    for (const test::Box& b : f->fake.box.shown) EXPECT_NE(b.title, "Ready For Flash Download, Set Load Switch ON");
    // Only queries reached the module: no memory created, no driver data, no restart.
    for (const std::string& m : f->messages()) EXPECT_EQ(m.back(), '?') << m;
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
    // Both stores keep what they held.
    EXPECT_EQ(f->simulator->mainframe(0).ramDrivers().size(), 1u);
    EXPECT_EQ(f->simulator->mainframe(0).flashDrivers().size(), 1u);
}

// With "flash" in small letters the header is refused for both locations, so that form loads into
// neither store.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongStore,
    testing::Values(WrongStoreCase{"RamFileToFlash", 1, std::string(test::kRamHeader), "FLASH ROM (Q6706 only)"},
                    WrongStoreCase{"FlashFileToRam", 0, std::string(test::kFlashHeader), "Non-volatile RAM"},
                    WrongStoreCase{"FlashInSmallLettersToRam", 0, "DIAG:DRIV:LOAD:flash ", "Non-volatile RAM"},
                    WrongStoreCase{"FlashInSmallLettersToFlash", 1, "DIAG:DRIV:LOAD:flash ", "FLASH ROM (Q6706 only)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bad input: each gets its box, and nothing but the opening queries reaches the module ----

struct BadInput {
    // kind picks how the list line is made: a written file, a missing path, a folder, or a file
    // inside a folder whose name holds "(".
    const char* name;
    std::string bytes;  // empty: the line names no file
    enum Kind { File, Missing, Folder, ParenFolder } kind;
    std::string title;
    std::string text;  // the list line follows it
};

// Worked cases: "#0" is an indefinite-length block; "#4 1e3" gives four length digits that are not
// all digits; the 3000-byte file cut by one byte or grown by one no longer matches its block
// length; an image size of 0x80000000 is 2147483648, 2^31.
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
    // A good file comes first: nothing of it is sent either, because every file is checked before
    // any driver byte.
    add("good.du", test::driverFileBytes(700));  // a good file first: it is not sent either
    std::string line;
    switch (c.kind) {
        case BadInput::File: line = dir.write("bad.du", c.bytes); break;
        case BadInput::Missing: line = dir.path() + "/missing.du"; break;
        case BadInput::Folder: line = dir.path(); break;
        case BadInput::ParenFolder:
            // A file is also written at the path the cut line would name, so the refusal must come
            // from the "(" itself and not from a missing file.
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
    // The messages are exactly the four opening queries: the refusal comes after them and before
    // the memory commands.
    EXPECT_EQ(f->messages(), Lines(std::begin(kQueries), std::end(kQueries)));
    EXPECT_FALSE(progressEverShown);
    expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, BadDownloadInput, testing::ValuesIn(badInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// The 65 listed files do not exist, so the count is refused before any file is opened, after the
// RAM erase warning for QKEEP.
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
    // First run with an empty list, then with a file listed but no location selected (index -1).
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
    // No busy pointer pushes and no messages: both ways out end before a session is opened.
    EXPECT_EQ(f->fake.busy.pushes, 0);
    EXPECT_TRUE(f->messages().empty());
    expectCleanEnd();
}

// ---- Ways out after the pointer was set: each the called operation's box (or none), what reached
// the module, and the progress window gone, the pointer back and the session closed ----

struct WayOut {
    // Each row describes one way out: the mainframe, the choices made, the boxes expected and what
    // reached the module.
    const char* name;
    MainframeSetup mainframe{};
    int location = 0;                  // 0 RAM, 1 Flash ROM
    std::string address{};             // InstAddr; empty: the module's
    std::vector<std::size_t> files{};  // file sizes, named DRVA, DRVB, ... with the location's header
    ui::Answer firstAnswer = ui::Answer::Ok;
    bool loadSwitchAtPrompt = false;   // the user sets Load when asked
    std::size_t closeAfterWrites = 0;  // the main window is closed once the module has had that many writes
    Lines titles{};
    Lines commands{};             // the messages that are not driver data
    std::vector<Piece> pieces{};  // the driver data writes
    bool progressShown = false;
    bool progressUpAtLastBox = false;  // the called operation's box comes before the window goes
    std::string reboot2{};
};

// The five queries a RAM download sends before its first change.
const Lines kRamStart = {"*IDN?", "DIAG:DRIV:LIST?", "diag:nram:cre?", "diag:rdisk:cre?", "diag:dram:cre? max,max"};
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Traced cases: no mainframe at GPIB0::5::0, so nothing is sent; an unknown identity stops after
// *IDN?; nram 4096 brings up an erase warning, which is cancelled; the second *IDN?, sent after
// the load prompt, times out; a dram_max of 1000 is too small for 2049 bytes; three files need 3 ×
// 2028 = 6084; the second DIAG:BOOT fails after the first reboot label is set; the window is
// closed at write 10, after 8 commands and 2 pieces.
std::vector<WayOut> waysOut() {
    const std::string loadPrompt = "Ready For Flash Download, Set Load Switch ON";
    return {
        {.name = "SessionCannotBeOpened", .address = "GPIB0::5::0", .files = {700}, .titles = {"I/O error"}},
        {.name = "UnknownModuleEndsAfterIdentification",
         .mainframe = {.idn = "SOMEONE,OTHER,0,1"},
         .files = {700},
         .titles = {"Download Communication Error"},
         .commands = {"*IDN?"}},
        {.name = "CancelInAnEraseWarning",
         .mainframe = {.nram = 4096},
         .files = {700},
         .firstAnswer = ui::Answer::Cancel,
         .titles = {"Driver Erase Warning"},
         .commands = Lines(std::begin(kQueries), std::end(kQueries))},
        {.name = "FailedLoaderQuery",
         .mainframe = {.faults = "{on: \"*IDN?\", nth: 2, kind: timeout}"},
         .location = 1,
         .files = {700},
         .titles = {loadPrompt, "I/O error"},
         .commands = {"*IDN?", "DIAG:DRIV:LIST?", "*IDN?"}},
        {.name = "FailedAllocation",
         .mainframe = {.dramMax = 1000},
         .files = {2049},
         .titles = {"Memory Size Error"},
         .commands = kRamStart,
         .progressShown = true,
         .progressUpAtLastBox = true},
        {.name = "SecondOfThreeTransfersFailsNoThirdNoRestart",
         // 8 command writes, then file one (2 pieces) is writes 9 and 10; file two fails at write 12.
         .mainframe = {.faults = "{write: 12, kind: error}"},
         .files = {2049, 2049, 2049},
         .titles = {"I/O error"},
         .commands = kRamStart + Lines{"diag:dram:cre  6084, 3", "DIAG:BOOT", "diag:dram:cre?"},
         .pieces = {{1024, false}, {1024, true}, {1024, false}, {1024, true}},
         .progressShown = true,
         .progressUpAtLastBox = true},
        {.name = "FailedInstall",
         .mainframe = {.faults = "{on: \"DIAG:DRIV:INST\", kind: error}"},
         .location = 1,
         .files = {700},
         .loadSwitchAtPrompt = true,
         .titles = {loadPrompt, "I/O error"},
         .commands = {"*IDN?", "DIAG:DRIV:LIST?", "*IDN?", "diag:from:cre  1", "diag:from:cre?", "diag:from:ava?",
                      "DIAG:DRIV:INST"},
         .pieces = {{699, true}},
         .progressShown = true,
         .progressUpAtLastBox = true},
        {.name = "FailedFinalRestart",
         .mainframe = {.faults = "{on: \"DIAG:BOOT\", nth: 2, kind: error}"},
         .files = {700},
         .titles = {"I/O error"},
         .commands = kRamStart + Lines{"diag:dram:cre  680, 1", "DIAG:BOOT", "diag:dram:cre?", "DIAG:BOOT"},
         .pieces = {{699, true}},
         .progressShown = true,
         .progressUpAtLastBox = true,
         .reboot2 = "Rebooting ..... back in  40 seconds."},
        {.name = "ClosingTheMainWindowEndsBetweenPiecesWithoutABox",
         .files = {6200},
         .closeAfterWrites = 10,
         .commands = kRamStart + Lines{"diag:dram:cre  6180, 1", "DIAG:BOOT", "diag:dram:cre?"},
         // Stopped after a whole piece, not inside one; no restart.
         .pieces = {{1024, false}, {1024, false}},
         .progressShown = true},
    };
}

class DownloadWayOut : public DownloadSequence, public testing::WithParamInterface<WayOut> {
protected:
    // The writes of driver data, each message from its "DIAG:DRIV:LOAD" write to its write with END.
    std::vector<Piece> pieces() const {
        // messageStart tells whether the next write begins a message; a message whose first write
        // starts with "DIAG:DRIV:LOAD" counts as data up to and including its END write.
        std::vector<Piece> out;
        bool inData = false, messageStart = true;
        for (const sim::TranscriptEntry& w : test::simWrites(*f)) {
            if (messageStart) inData = w.data.rfind("DIAG:DRIV:LOAD", 0) == 0;
            if (inData) out.push_back({w.data.size(), w.end});
            messageStart = w.end;
        }
        return out;
    }
};

TEST_P(DownloadWayOut, EndsCleanly) {
    const WayOut& c = GetParam();
    // The whole setup is replaced by the row's, so rows that leave mainframe empty get the
    // defaults.
    make([&](MainframeSetup& m) { m = c.mainframe; });
    f->main.location.select(c.location);
    if (!c.address.empty()) f->main.instAddr.text = c.address;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::string name(1, static_cast<char>('A' + i));
        add("drv" + name + ".du",
            test::driverFileBytes(c.files[i], c.location == 1 ? test::kFlashHeader : test::kRamHeader, "DRV" + name));
    }
    // Only the first box gets the row's answer; every later box is answered OK.
    for (std::size_t i = 0; i < c.titles.size(); ++i) f->fake.box.expect(i == 0 ? c.firstAnswer : ui::Answer::Ok);
    if (c.loadSwitchAtPrompt) {
        auto record = f->fake.box.onShow;
        // The fixture's snapshot handler is called first, then the switch is set to Load at the
        // load prompt, so the first OK finds the module in loader mode.
        f->fake.box.onShow = [&, record](const test::Box& box) {
            record(box);
            if (box.title == "Ready For Flash Download, Set Load Switch ON")
                f->simulator->mainframe(0).setSwitchLoad(true);
        };
    }
    if (c.closeAfterWrites) {
        // The sequence pumps events while it runs; the close is requested when the write count is
        // exactly closeAfterWrites.
        f->fake.pump.onEvents = [&] {
            if (test::simWrites(*f).size() == c.closeAfterWrites) f->main.abortRequested = true;
        };
    }
    run();

    EXPECT_EQ(titles(), c.titles);
    // Every box on these ways out is a warning.
    for (const test::Box& b : f->fake.box.shown) EXPECT_EQ(b.icon, ui::Icon::Warning) << b.title;
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(pieces(), c.pieces);
    EXPECT_EQ(progressEverShown, c.progressShown);
    if (!atBox.empty()) {
        EXPECT_EQ(atBox.back().progressShown, c.progressUpAtLastBox);
    }
    EXPECT_EQ(f->progress.reboot2.text, c.reboot2);
    // One push shows the busy pointer was set once before the way out.
    EXPECT_EQ(f->fake.busy.pushes, 1);
    expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadWayOut, testing::ValuesIn(waysOut()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadSequence, SessionLeftOpenByTheAddressWindowIsClosedFirst) {
    make();
    // Leaves a session open as the address window would; the download must close it first and
    // still end with none open.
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
    // While the scope lives an operation is running, so the click shows no box, sends nothing and
    // never sets the busy pointer.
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
    // Records fileNumber only when it changes, so the result lists the distinct numbers in order.
    const ui::Connection watch = f->progress.changed.connect([&] {
        if (fileNumbers.empty() || fileNumbers.back() != f->progress.fileNumber)
            fileNumbers.push_back(f->progress.fileNumber);
    });
    // At the closing box every label holds its last text: 799 is b's 800 bytes without the last
    // one, with the two blanks from numberText.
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
