// The models' signals: a connection ends its slot whichever of the two goes first, also while the
// signal is being emitted; and the main window's load.
#include "core/models.h"
#include "core/main_load.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace ferrowynd {
namespace {

// Traced: the first emit runs both slots (a=1, b=1); resetting first destroys that connection, so
// the second emit runs only the other slot (b=2); after disconnect() the third emit runs neither,
// so the counts stay 1 and 2.
TEST(Signal, AConnectionEndsItsSlotWhenItGoesOrIsDisconnected) {
    ui::Signal signal;
    int a = 0, b = 0;
    // Held in std::optional so that reset() destroys the connection mid-test, which shows that the
    // destructor alone stops the slot without an explicit disconnect().
    std::optional<ui::Connection> first = signal.connect([&] { ++a; });
    ui::Connection second = signal.connect([&] { ++b; });
    signal.emit();
    first.reset();
    signal.emit();
    second.disconnect();
    EXPECT_FALSE(second.connected());
    signal.emit();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    // A moved connection keeps the slot; the one it was moved from holds nothing.
    ui::Connection moved = signal.connect([&] { ++a; });
    // After the move only target holds the slot: the next emit raises a from 1 to 2, one call and
    // not two, so the moved-from connection is left with no slot to run.
    ui::Connection target = std::move(moved);
    EXPECT_FALSE(moved.connected());
    signal.emit();
    EXPECT_EQ(a, 2);
}

// The connection here is destroyed after the signal, the reverse of the usual order, so
// connected() and disconnect() must cope with a signal that is gone.
TEST(Signal, AConnectionOutlivingItsSignalIsHarmless) {
    auto signal = std::make_unique<ui::Signal>();
    int calls = 0;
    ui::Connection c = signal->connect([&] { ++calls; });
    EXPECT_TRUE(c.connected());
    // Destroying the signal first makes the still-living connection report connected() as false.
    signal.reset();
    EXPECT_FALSE(c.connected());
    c.disconnect();  // and its destructor after it: neither touches the signal
    EXPECT_EQ(calls, 0);
}

// Traced: on the first emit slot 1 runs, resets third and adds slot 4; slot 2 runs and resets
// itself; slot 3 was dropped before its turn; slot 4 was added during this emit and is skipped,
// giving {1, 2}; on the second emit only slots 1 and 4 remain, giving {1, 4}.
TEST(Signal, SlotsMayConnectAndDisconnectWhileItEmits) {
    ui::Signal signal;
    std::vector<int> order;
    std::optional<ui::Connection> third;
    // Keeps each connection made inside slot 1 alive, since a dropped connection would end its
    // slot; every emit that runs slot 1 adds one more.
    std::vector<ui::Connection> added;
    ui::Connection first = signal.connect([&] {
        order.push_back(1);
        third.reset();  // a later slot, disconnected before its turn: it is not called
        added.push_back(signal.connect([&] { order.push_back(4); }));  // called from the next emit on
    });
    std::optional<ui::Connection> second;
    // Assigned after the optional is declared so that the lambda can capture it by reference and
    // reset its own connection while it runs.
    second = signal.connect([&] {
        order.push_back(2);
        second.reset();  // itself, while it runs
    });
    third = signal.connect([&] { order.push_back(3); });
    signal.emit();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    order.clear();
    signal.emit();
    EXPECT_EQ(order, (std::vector<int>{1, 4}));
}

// model.reset() inside the first slot destroys the model, and its changed signal with it, while
// that signal is still emitting.
TEST(Signal, AModelMayGoInsideItsOwnSlot) {
    auto model = std::make_unique<ui::TextModel>();
    int calls = 0;
    ui::Connection gone = model->changed.connect([&] {
        ++calls;
        model.reset();
    });
    // Connected after the slot that destroys the model, so it would run second if emission went on
    // over the destroyed model.
    ui::Connection after = model->changed.connect([&] { ++calls; });
    // set() reaches the slots through changed; only the first slot runs, because the model is gone
    // before the second one's turn.
    model->set("x");
    EXPECT_EQ(calls, 1) << "a slot of a model that has gone does not run";
    EXPECT_FALSE(after.connected());
}

// The state is given values that differ from the defaults first, so that each later check shows
// loadMainWindow wrote the field.
TEST(MainLoad, SetsTheDefaultsTheDestinationAndDisablesTheUsageBoxes) {
    core::ProgramState state;
    state.g_moduleType = 6706;
    state.g_loaderOn = true;
    state.g_bootDelay = 1.0;
    state.g_infoTableLen = 3;
    state.g_romStart = 2;
    state.g_visaPath = "GPIB1::1";
    ui::MainModel main;
    int locationChanges = 0;
    // Counts emissions of the location model, to show the destination was chosen through a setter
    // that emits, exactly once.
    ui::Connection watch = main.location.changed.connect([&] { ++locationChanges; });

    core::loadMainWindow(state, main);
    EXPECT_EQ(state.g_moduleType, 0);
    EXPECT_FALSE(state.g_loaderOn);
    EXPECT_EQ(state.g_bootDelay, 40.0);
    EXPECT_EQ(state.g_infoTableLen, 0);
    EXPECT_EQ(state.g_romStart, -1);
    EXPECT_EQ(state.g_flashStart, -1);
    EXPECT_EQ(state.g_visaPath, "GPIB0::9::0");
    EXPECT_EQ(main.location.selected, 0);
    EXPECT_EQ(main.location.lines[0], "Non-volatile RAM");
    EXPECT_EQ(locationChanges, 1) << "through the model's setter, so a window shows it";
    EXPECT_FALSE(main.ramUsed.enabled);
    EXPECT_FALSE(main.flashUsed.enabled);
    EXPECT_TRUE(main.instAddr.enabled);
}

// The status line's words for a wait, by what is awaited and how long it has lasted.
struct WaitNoteCase {
    const char* name;
    ui::WaitModel::Kind kind;
    const char* command;
    // start and seconds go to begin() as when the wait began and how long it may last; now is the
    // clock reading handed to waitNote().
    double start, seconds, now;
    const char* note;
};

class WaitNote : public ::testing::TestWithParam<WaitNoteCase> {};

// Each case is checked while the wait is on, and then again after end() with the same clock
// reading, where the note must be empty.
TEST_P(WaitNote, SaysWhatIsAwaitedAndHowLongItMayStillTake) {
    const WaitNoteCase& c = GetParam();
    ui::WaitModel wait;
    wait.begin(c.kind, c.command, c.start, c.seconds);
    EXPECT_EQ(ui::waitNote(wait, c.now), c.note);
    // After end() the wait no longer holds a kind, so waitNote gives nothing for any clock
    // reading.
    wait.end();
    EXPECT_EQ(ui::waitNote(wait, c.now), "");
}

// Worked numbers: start 100 with 20 s and now 106 leaves 14 s; now 101.2 leaves 18.8, rounded up
// to 19; now 100.9 is within the first second, so no note; now 125 is past the end and shows 0;
// "\r\n" is dropped from the command text; the restart at start 86395 read at now 3 counts 5 + 3 =
// 8 s gone, so 40 − 8 = 32 s, as in the plain restart read at 108.
const WaitNoteCase kWaitNotes[] = {
    {"ReplyAfterSixSeconds", ui::WaitModel::Kind::Reply, "VXI:CONF:DLIS?  24", 100.0, 20.0, 106.0,
     "Waiting for the module's reply to VXI:CONF:DLIS?  24 \xE2\x80\x94 up to 14 s more"},
    {"PartSecondsRoundUp", ui::WaitModel::Kind::Reply, "*IDN?", 100.0, 20.0, 101.2,
     "Waiting for the module's reply to *IDN? \xE2\x80\x94 up to 19 s more"},
    {"NothingInTheFirstSecond", ui::WaitModel::Kind::Reply, "*IDN?", 100.0, 20.0, 100.9, ""},
    {"LineEndAndControlBytesLeftOut", ui::WaitModel::Kind::Reply, "*IDN?\r\n", 100.0, 20.0, 105.0,
     "Waiting for the module's reply to *IDN? \xE2\x80\x94 up to 15 s more"},
    {"LatinBytesAsUtf8", ui::WaitModel::Kind::Reply, "X\xB5?", 100.0, 20.0, 105.0,
     "Waiting for the module's reply to X\xC2\xB5? \xE2\x80\x94 up to 15 s more"},
    {"PastItsTimeSaysNoneLeft", ui::WaitModel::Kind::Reply, "*IDN?", 100.0, 20.0, 125.0,
     "Waiting for the module's reply to *IDN? \xE2\x80\x94 up to 0 s more"},
    {"Restart", ui::WaitModel::Kind::Restart, "", 100.0, 40.0, 108.0, "Module restarting \xE2\x80\x94 32 s left"},
    {"RestartOverMidnight", ui::WaitModel::Kind::Restart, "", 86395.0, 40.0, 3.0,
     "Module restarting \xE2\x80\x94 32 s left"},
};

// The name generator makes each case report under its own name, so a failing row can be told apart
// in the output.
INSTANTIATE_TEST_SUITE_P(Cases, WaitNote, ::testing::ValuesIn(kWaitNotes),
                         [](const auto& info) { return std::string(info.param.name); });

// WaitScope begins the wait in its constructor and ends it in its destructor; the throw leaves the
// block by an exception, and seen still records Restart and then None, one changed emission for
// each.
TEST(WaitScope, EndsTheWaitOnEveryWayOut) {
    ui::WaitModel wait;
    std::vector<ui::WaitModel::Kind> seen;
    ui::Connection c = wait.changed.connect([&] { seen.push_back(wait.kind); });
    try {
        // The {} argument passes an empty command, which is what a restart wait carries.
        ui::WaitScope scope(wait, ui::WaitModel::Kind::Restart, {}, 0.0, 40.0);
        throw 1;
    } catch (int) {}
    EXPECT_EQ(seen, (std::vector<ui::WaitModel::Kind>{ui::WaitModel::Kind::Restart, ui::WaitModel::Kind::None}));
}

}  // namespace
}  // namespace ferrowynd
