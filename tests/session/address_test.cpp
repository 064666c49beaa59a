// The address window's logic: Done, Auto-Find over a virtual GPIB bus, the choice of modules.
#include "session/address.h"

#include "session/session.h"
#include "support/fake_ports.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::session {
namespace {

using namespace ferrowynd::visa;

// Answers "*IDN?" and nothing else.
class IdnDevice final : public VirtualDevice {
public:
    // Holds the identity string given at construction; the device answers with it only after a
    // query, one reply per query.
    explicit IdnDevice(std::string idn) : idn_(std::move(idn)) {}
    // Only the first five bytes are compared, so "*IDN?" followed by a line feed or anything else
    // arms a reply. Any other write sets pending_ back to false, which drops a reply still owed.
    ViStatus write(std::string_view bytes, const LinkSettings&) override {
        pending_ = bytes.substr(0, 5) == "*IDN?";
        return VI_SUCCESS;
    }
    // A reply is given once per query: read clears pending_, so a second read without a new
    // "*IDN?" times out. The reply is the identity plus a line feed, cut to count bytes; count 10,
    // for example, gives "TESKARN TE".
    ReadResult read(std::size_t count, const LinkSettings&) override {
        if (!pending_) return {VI_ERROR_TMO, ""};
        pending_ = false;
        return {VI_SUCCESS, (idn_ + "\n").substr(0, count)};
    }

private:
    std::string idn_;
    bool pending_ = false;
};

// Builds a context on the built-in VISA with the virtual bus added as a transport. ctx is built
// from state, visa, the fake ports and both models, so those members must stay declared before it.
struct AddressFixture : ::testing::Test {
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    test::FakePorts fakes;
    // Shared with visa through addTransport, so a device attached in the middle of a test is seen
    // by the next search.
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>();
    BuiltinVisa visa;
    core::Context ctx{state, visa, fakes.ports(), main, progress, "."};
    AddressModel addr;

    AddressFixture() { visa.addTransport(bus); }
    // Every attached device gives the same identity, so the tests tell resources apart by their
    // address alone.
    void attach(const std::string& resource) {
        bus->attach(resource, std::make_shared<IdnDevice>("TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"));
    }
    // Runs after each test body. A busy pointer pushed and never popped fails the test, and so
    // does an answer queued with box.expect() for a box that was never shown.
    void TearDown() override {
        EXPECT_EQ(fakes.busy.depth, 0) << "busy pointer left on";
        EXPECT_TRUE(fakes.box.answers.empty()) << "an expected box never came";
    }
};

// name becomes the test's name suffix; module is what isModuleDescription must return for
// description.
struct DescriptionCase {
    const char* name;
    const char* description;
    bool module;
};

class ModuleDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ModuleDescription, SecondaryAddressZeroFromTheFourthCharacter) {
    EXPECT_EQ(isModuleDescription(GetParam().description), GetParam().module);
}

// The cases fix where "::0::" may begin: at index 3 ("GPI::0::INSTR") it counts, at index 2 or 0
// it does not. A secondary of 10 or 3, a missing secondary, the lower-case spelling and the empty
// string all give false.
constexpr DescriptionCase kDescriptionCases[] = {
    {"Board0Primary9", "GPIB0::9::0::INSTR", true}, {"Board1Primary22", "GPIB1::22::0::INSTR", true},
    {"SecondaryTen", "GPIB0::9::10::INSTR", false}, {"SecondaryThree", "GPIB0::9::3::INSTR", false},
    {"NoSecondary", "GPIB0::9::INSTR", false},      {"LowerCase", "gpib0::9::0::instr", false},
    {"AtFirstCharacter", "::0::INSTR", false},      {"AtThirdCharacter", "GP::0::INSTR", false},
    {"AtFourthCharacter", "GPI::0::INSTR", true},   {"Empty", "", false},
};

// The suffix comes from each case's name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleDescription, ::testing::ValuesIn(kDescriptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing on the bus, the search finds no module. The address box is emptied, no choice is
// offered, choiceChanged never fires and no box appears.
TEST_F(AddressFixture, AutoFindWithNoResourceEmptiesTheAddressBox) {
    int choiceSignals = 0;
    const ui::Connection watch = addr.choiceChanged.connect([&] { ++choiceSignals; });
    autoFindClick(ctx, addr);
    EXPECT_EQ(addr.addrField.text, "");
    EXPECT_FALSE(addr.choiceShown);
    EXPECT_EQ(choiceSignals, 0);
    EXPECT_EQ(fakes.box.shown.size(), 0u);
    // The busy pointer goes up once even when nothing is found; TearDown then checks that it came
    // down again.
    EXPECT_EQ(fakes.busy.pushes, 1);
    // Auto-Find closes its find list and resource manager before it returns, so no VISA session is
    // left open.
    EXPECT_EQ(visa.openSessionCount(), 0u);
}

// Only GPIB1::9::0::INSTR has secondary address 0. The others have none, 10 or 4, so that one
// module goes straight into the address box though it was attached third.
TEST_F(AddressFixture, AutoFindTakesTheOneModuleWhateverItsPlace) {
    attach("GPIB0::2::INSTR");
    attach("GPIB0::5::10::INSTR");
    attach("GPIB1::9::0::INSTR");
    attach("GPIB1::12::4::INSTR");
    autoFindClick(ctx, addr);
    EXPECT_EQ(addr.addrField.text, "GPIB1::9::0::INSTR");
    EXPECT_FALSE(addr.choiceShown);
    EXPECT_EQ(visa.openSessionCount(), 0u);
}

// The list follows the order the search returns, which here differs from the attach order:
// GPIB0::9::0 comes first though it was attached last. GPIB0::7::INSTR has no secondary address,
// so it is left out.
TEST_F(AddressFixture, AutoFindOffersTwoModulesInFindOrderAndOkTakesTheHighlightedOne) {
    attach("GPIB1::9::0::INSTR");
    attach("GPIB0::7::INSTR");
    attach("GPIB0::9::0::INSTR");
    int choiceSignals = 0;
    const ui::Connection watch = addr.choiceChanged.connect([&] { ++choiceSignals; });
    autoFindClick(ctx, addr);
    ASSERT_TRUE(addr.choiceShown);
    // Showing the choice raises choiceChanged once; hiding it after OK raises it a second time.
    EXPECT_EQ(choiceSignals, 1);
    EXPECT_EQ(addr.cmdrListbox.lines, (std::vector<std::string>{"GPIB0::9::0::INSTR", "GPIB1::9::0::INSTR"}));
    EXPECT_EQ(addr.addrField.text, kDefaultAddress) << "the address box waits for the choice";

    // Highlights the second line. OK copies it into the address box, hides the choice and empties
    // the list.
    addr.cmdrListbox.select(1);
    choiceOkClick(addr);
    EXPECT_EQ(addr.addrField.text, "GPIB1::9::0::INSTR");
    EXPECT_FALSE(addr.choiceShown);
    EXPECT_EQ(addr.cmdrListbox.count(), 0);
    EXPECT_EQ(choiceSignals, 2);
    EXPECT_EQ(visa.openSessionCount(), 0u);
}

// With two matches the choice appears; OK with no line highlighted empties the address box instead
// of keeping the default.
TEST_F(AddressFixture, ChoiceOkWithNothingHighlightedEmptiesTheAddressBox) {
    attach("GPIB0::9::0::INSTR");
    attach("GPIB0::10::0::INSTR");
    autoFindClick(ctx, addr);
    ASSERT_TRUE(addr.choiceShown);
    choiceOkClick(addr);
    EXPECT_EQ(addr.addrField.text, "");
    EXPECT_FALSE(addr.choiceShown);
}

// The second search finds two modules. A list carried over from the first search would hold three
// lines, so the list must be emptied at the start of each search.
TEST_F(AddressFixture, EachSearchListsOnlyItsOwnMatches) {
    attach("GPIB0::9::0::INSTR");
    autoFindClick(ctx, addr);  // one match: no choice, but the list held it
    EXPECT_EQ(addr.addrField.text, "GPIB0::9::0::INSTR");
    attach("GPIB0::11::0::INSTR");
    autoFindClick(ctx, addr);
    ASSERT_TRUE(addr.choiceShown);
    EXPECT_EQ(addr.cmdrListbox.lines, (std::vector<std::string>{"GPIB0::9::0::INSTR", "GPIB0::11::0::INSTR"}));
}

// The handler checks that the main window is requested before the address is copied into it.
// Afterwards the copied field is disabled, and both the manager and the instrument session stay
// open.
TEST_F(AddressFixture, DoneOpensASessionToTheFoundFullFormAddress) {
    attach("GPIB0::9::0::INSTR");
    int mainNeeded = 0;
    const ui::Connection watch = addr.mainWindowNeeded.connect([&] {
        ++mainNeeded;
        EXPECT_EQ(main.instAddr.text, "") << "the main window exists before the address is copied";
    });
    addr.addrField.set("GPIB0::9::0::INSTR");
    EXPECT_TRUE(doneClick(ctx, addr));
    EXPECT_EQ(mainNeeded, 1);
    EXPECT_EQ(main.instAddr.text, "GPIB0::9::0::INSTR");
    EXPECT_FALSE(main.instAddr.enabled);
    EXPECT_NE(state.g_visaId, 0u);
    EXPECT_NE(state.g_defRM, 0u);
    EXPECT_EQ(visa.openSessionCount(), 2u);
}

// The first Done uses the address box's default, which must name one of the two attached modules
// for the ASSERT to pass. The second Done closes the first session before opening the new one, so
// the open count stays at 2. It also accepts the short form without "::INSTR" and empties
// main.list1.
TEST_F(AddressFixture, DoneWithASessionOpenReplacesItAndEmptiesTheStepOneList) {
    attach("GPIB0::9::0::INSTR");
    attach("GPIB1::9::0::INSTR");
    ASSERT_TRUE(doneClick(ctx, addr));
    const ViSession first = state.g_visaId;
    main.list1.add("row");
    addr.addrField.set("GPIB1::9::0");
    EXPECT_TRUE(doneClick(ctx, addr));
    EXPECT_NE(state.g_visaId, first);
    EXPECT_EQ(main.list1.count(), 0);
    EXPECT_EQ(visa.openSessionCount(), 2u) << "the old session was closed";
    EXPECT_EQ(main.instAddr.text, "GPIB1::9::0");
}

// box.expect() queues the answer for the one error box; a second box would find no answer, and
// TearDown fails if this one never comes.
TEST_F(AddressFixture, DoneToAMissingModuleShowsTheOpenErrorOnceAndLeavesNoSession) {
    addr.addrField.set("GPIB0::4::0");
    fakes.box.expect();
    EXPECT_FALSE(doneClick(ctx, addr));
    ASSERT_EQ(fakes.box.shown.size(), 1u);
    EXPECT_EQ(fakes.box.shown[0].title, "I/O error");
    EXPECT_EQ(fakes.box.shown[0].text,
              "Instrument failed to open.\r\n"
              "Is the above address for the Command Module correct?\r\n"
              "Is the VXI mainframe powered on?\r\n"
              "Is the GPIB cable connected to the Command Module?");
    EXPECT_EQ(main.instAddr.text, "GPIB0::4::0") << "the box keeps the address that failed";
    EXPECT_EQ(state.g_visaId, 0u);
    EXPECT_EQ(visa.openSessionCount(), 0u);
}

// OperationScope marks an operation as running for as long as it lives. Meanwhile Done returns
// false and Auto-Find leaves both the session and the address box alone. Across all three clicks
// the busy pointer goes up exactly once.
TEST_F(AddressFixture, DoneAndAutoFindDoNothingWhileAnOperationRuns) {
    attach("GPIB0::9::0::INSTR");
    ASSERT_TRUE(doneClick(ctx, addr));
    const ViSession inUse = state.g_visaId;
    ui::OperationScope running(main);
    addr.addrField.set("GPIB0::9::0::INSTR");
    EXPECT_FALSE(doneClick(ctx, addr));
    autoFindClick(ctx, addr);
    EXPECT_EQ(state.g_visaId, inUse);
    EXPECT_EQ(addr.addrField.text, "GPIB0::9::0::INSTR");
    EXPECT_EQ(fakes.busy.pushes, 1);
}

// A VISA library scripted call by call, for what a well-behaved bus never does.
class ScriptedFind final : public VisaApi {
public:
    // A status below VI_SUCCESS makes viOpenDefaultRM hand back 0 instead of the manager handle
    // 100.
    ViStatus rmStatus = VI_SUCCESS;
    ViStatus findStatus = VI_SUCCESS;
    ViUInt32 findCount = 0;
    std::string firstDesc;  // copied without its NUL when it has kFindDescriptionRoom bytes
    // Each viFindNext call takes the next entry; once past the end, the last entry repeats, so the
    // list never runs out. next must not be empty when viFindNext is called, since at() then
    // throws std::out_of_range.
    std::vector<std::pair<ViStatus, std::string>> next;  // answers of viFindNext, the last repeats
    int nextCalls = 0;
    // Every handle passed to viClose, in call order, so tests can check which handles were closed
    // and in what order.
    std::vector<ViObject> closed;

    // The manager handle is 100 on success, which lets tests tell it apart from find list 200 in
    // closed.
    ViStatus viOpenDefaultRM(ViSession* vi) override {
        *vi = rmStatus < VI_SUCCESS ? 0 : 100;
        return rmStatus;
    }
    // Opening always fails; this library serves only searches, and Done is never clicked on it.
    ViStatus viOpen(ViSession, const ViChar*, ViAccessMode, ViUInt32, ViSession*) override {
        return VI_ERROR_RSRC_NFOUND;
    }
    ViStatus viClose(ViObject vi) override {
        closed.push_back(vi);
        return VI_SUCCESS;
    }
    ViStatus viSetAttribute(ViObject, ViAttr, ViAttrState) override { return VI_SUCCESS; }
    ViStatus viWrite(ViSession, const ViByte*, ViUInt32, ViUInt32*) override { return VI_ERROR_INV_OBJECT; }
    ViStatus viRead(ViSession, ViByte*, ViUInt32, ViUInt32*) override { return VI_ERROR_INV_OBJECT; }
    ViStatus viStatusDesc(ViObject, ViStatus, ViChar* desc) override {
        desc[0] = '\0';
        return VI_SUCCESS;
    }
    // Always hands back find list 200 and findCount, and fills the description buffer even when
    // findStatus is an error; the failed-search test relies on that.
    ViStatus viFindRsrc(ViSession, const ViChar* expr, ViFindList* list, ViUInt32* count, ViChar* desc) override {
        EXPECT_STREQ(expr, "GPIB[0-9]*::?*::?*::INSTR");
        *list = 200;
        *count = findCount;
        put(firstDesc, desc);
        return findStatus;
    }
    ViStatus viFindNext(ViFindList list, ViChar* desc) override {
        EXPECT_EQ(list, 200u);
        const auto& a = next.at(std::min<std::size_t>(static_cast<std::size_t>(nextCalls), next.size() - 1));
        ++nextCalls;
        put(a.second, desc);
        return a.first;
    }
    std::string describe() const override { return "scripted"; }

private:
    // A text of exactly kFindDescriptionRoom bytes gets no terminator, so the caller must stop
    // reading at the buffer's room rather than at a NUL.
    static void put(const std::string& text, ViChar* desc) {
        std::memcpy(desc, text.data(), text.size());
        if (text.size() < kFindDescriptionRoom) desc[text.size()] = '\0';
    }
};

// The same context as AddressFixture but on the scripted library with no bus. TearDown checks only
// that the busy pointer came down.
struct ScriptedFixture : ::testing::Test {
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    test::FakePorts fakes;
    ScriptedFind visa;
    core::Context ctx{state, visa, fakes.ports(), main, progress, "."};
    AddressModel addr;
    void TearDown() override { EXPECT_EQ(fakes.busy.depth, 0); }
};

// The manager handle comes back as 0, so nothing is closed. Both boxes are shown while the busy
// pointer is still up, and the address box keeps its default.
TEST_F(ScriptedFixture, NoResourceManagerGivesBothBoxesAndKeepsTheAddress) {
    visa.rmStatus = VI_ERROR_SYSTEM_ERROR;
    fakes.box.onShow = [&](const test::Box&) { EXPECT_EQ(fakes.busy.depth, 1) << "hourglass still up"; };
    fakes.box.expect();
    fakes.box.expect();
    autoFindClick(ctx, addr);
    ASSERT_EQ(fakes.box.shown.size(), 2u);
    EXPECT_EQ(fakes.box.shown[0].text, "Visa error opening default resource manager.");
    EXPECT_EQ(fakes.box.shown[0].title, "ERROR");
    EXPECT_EQ(fakes.box.shown[1].text, "Is the mainframe power on, and the GPIB cable connected?");
    EXPECT_EQ(fakes.box.shown[1].title, "ERROR Connecting to Device");
    EXPECT_EQ(fakes.box.shown[1].icon, ui::Icon::Warning);
    EXPECT_EQ(addr.addrField.text, kDefaultAddress);
    EXPECT_TRUE(visa.closed.empty());
}

// An error status counts as nothing found, despite a count of 3 and a well-formed first
// description. viFindNext is never called, and the find list 200 is closed before the manager 100.
TEST_F(ScriptedFixture, AFailedSearchCountsAsNothingFoundWhateverTheBufferHolds) {
    visa.findStatus = VI_ERROR_SYSTEM_ERROR;
    visa.findCount = 3;
    visa.firstDesc = "GPIB0::9::0::INSTR";
    autoFindClick(ctx, addr);
    EXPECT_EQ(addr.addrField.text, "");
    EXPECT_EQ(visa.nextCalls, 0);
    EXPECT_EQ(visa.closed, (std::vector<ViObject>{200, 100})) << "find list first, then the manager";
}

TEST_F(ScriptedFixture, AFullDescriptionBufferIsReadNoFurtherThanItsRoomAndTrimmed) {
    visa.findCount = 1;
    // "GPIB0::9::0::INSTR" is 18 bytes, so the padding fills the buffer exactly to
    // kFindDescriptionRoom and put() writes no NUL. The address box must then get the address with
    // its blanks trimmed.
    visa.firstDesc = "GPIB0::9::0::INSTR" + std::string(kFindDescriptionRoom - 18, ' ');
    autoFindClick(ctx, addr);
    EXPECT_EQ(addr.addrField.text, "GPIB0::9::0::INSTR");
}

// Trace: the first description has no secondary address, so it is skipped. The first next is
// taken, the warning's description is dropped, the third is taken, and the error on the fourth
// call ends the search before the count of 5 does.
TEST_F(ScriptedFixture, FindNextStopsAtTheFirstErrorAndSkipsWarnings) {
    visa.findCount = 5;
    visa.firstDesc = "GPIB0::1::INSTR";
    visa.next = {{VI_SUCCESS, "GPIB0::9::0::INSTR"},
                 {0x3FFF0085, "GPIB0::10::0::INSTR"},  // a warning: not taken, the search goes on
                 {VI_SUCCESS, "GPIB0::11::0::INSTR"},
                 {VI_ERROR_RSRC_NFOUND, "GPIB0::12::0::INSTR"}};
    autoFindClick(ctx, addr);
    EXPECT_EQ(visa.nextCalls, 4);
    ASSERT_TRUE(addr.choiceShown);
    EXPECT_EQ(addr.cmdrListbox.lines, (std::vector<std::string>{"GPIB0::9::0::INSTR", "GPIB0::11::0::INSTR"}));
}

// With count 3 and an answer that never ends, viFindNext is called three times. The repeated
// answer is listed each time, so duplicates are enough to show the choice.
TEST_F(ScriptedFixture, ALibraryThatNeverEndsTheListIsAskedOnlyAsOftenAsItsCount) {
    visa.findCount = 3;
    visa.firstDesc = "GPIB0::1::INSTR";
    visa.next = {{VI_SUCCESS, "GPIB0::9::0::INSTR"}};
    autoFindClick(ctx, addr);
    EXPECT_EQ(visa.nextCalls, 3);
    EXPECT_TRUE(addr.choiceShown);
}

}  // namespace
}  // namespace ferrowynd::session
