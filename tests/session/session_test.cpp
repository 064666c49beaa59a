// Session operations against the built-in VISA and a scripted device, with a probe between them that
// records every VISA call and can make one fail.
#include "session/session.h"

#include "support/fake_ports.h"
#include "support/scripted_device.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::session {
namespace {

using namespace ferrowynd::visa;
using test::ScriptedDevice;

// Passes every call on, writes it into calls, and fails the next call of a named function on request.
class ProbeVisa final : public VisaApi {
public:
    // Every call is forwarded to inner_, which must outlive the probe.
    explicit ProbeVisa(VisaApi& inner) : inner_(inner) {}

    std::vector<std::string> calls;
    // Keyed by function name; failure() erases the entry it uses, so only the next call fails.
    // viOpenDefaultRM, viOpen, viSetAttribute, viWrite and viStatusDesc consult it; viClose,
    // viRead and the find calls never do.
    std::map<std::string, ViStatus> failNext;
    ViSession sessionWithFailedOpen = VI_NULL;  // what a failing viOpen hands back
    std::optional<std::string> description;     // raw bytes viStatusDesc writes instead (no NUL added at 256)

    ViStatus viOpenDefaultRM(ViSession* vi) override {
        calls.push_back("viOpenDefaultRM");
        if (auto s = failure("viOpenDefaultRM")) return *s;
        return inner_.viOpenDefaultRM(vi);
    }
    // Records the manager handle, name, mode and time-out. A forced failure writes
    // sessionWithFailedOpen to *vi without calling inner_, so the built-in library never sees that
    // handle.
    ViStatus viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) override {
        calls.push_back("viOpen(" + std::to_string(sesn) + ", \"" + name + "\", " + std::to_string(mode) + ", " +
                        std::to_string(timeout) + ")");
        if (auto s = failure("viOpen")) {
            *vi = sessionWithFailedOpen;
            return *s;
        }
        return inner_.viOpen(sesn, name, mode, timeout, vi);
    }
    ViStatus viClose(ViObject vi) override {
        calls.push_back("viClose(" + std::to_string(vi) + ")");
        return inner_.viClose(vi);
    }
    // The two attributes the session code sets are shown by name, and any other by its number.
    ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState state) override {
        std::string name = attribute == VI_ATTR_SEND_END_EN ? "SEND_END_EN"
                           : attribute == VI_ATTR_TMO_VALUE ? "TMO_VALUE"
                                                            : std::to_string(attribute);
        calls.push_back("viSetAttribute(" + std::to_string(vi) + ", " + name + ", " + std::to_string(state) + ")");
        if (auto s = failure("viSetAttribute")) return *s;
        return inner_.viSetAttribute(vi, attribute, state);
    }
    ViStatus viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* ret) override {
        calls.push_back("viWrite(" + std::to_string(vi) + ", " + std::to_string(count) + ")");
        if (auto s = failure("viWrite")) return *s;
        return inner_.viWrite(vi, buf, count, ret);
    }
    ViStatus viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* ret) override {
        calls.push_back("viRead(" + std::to_string(vi) + ", " + std::to_string(count) + ")");
        return inner_.viRead(vi, buf, count, ret);
    }
    // With description set, its bytes are copied raw; a description of VI_FIND_BUFLEN bytes gets
    // no NUL, which tests that the reader stops at the buffer's end.
    ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) override {
        calls.push_back("viStatusDesc(" + std::to_string(vi) + ")");
        if (auto s = failure("viStatusDesc")) return *s;
        if (description) {
            std::memcpy(desc, description->data(), description->size());
            if (description->size() < VI_FIND_BUFLEN) desc[description->size()] = '\0';
            return VI_SUCCESS;
        }
        return inner_.viStatusDesc(vi, status, desc);
    }
    ViStatus viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* list, ViUInt32* n, ViChar* desc) override {
        calls.push_back("viFindRsrc");
        return inner_.viFindRsrc(sesn, expr, list, n, desc);
    }
    ViStatus viFindNext(ViFindList list, ViChar* desc) override {
        calls.push_back("viFindNext");
        return inner_.viFindNext(list, desc);
    }
    std::string describe() const override { return "probe"; }

private:
    std::optional<ViStatus> failure(const std::string& function) {
        auto it = failNext.find(function);
        if (it == failNext.end()) return std::nullopt;
        ViStatus s = it->second;
        failNext.erase(it);
        return s;
    }
    VisaApi& inner_;
};

// Each line starts with CR LF, so the block is appended straight after the box's first text.
const std::string kOpenFailureLines =
    "\r\nIs the above address for the Command Module correct?"
    "\r\nIs the VXI mainframe powered on?"
    "\r\nIs the GPIB cable connected to the Command Module?";

class SessionTest : public ::testing::Test {
protected:
    // The module sits at the full-form address, while the address field holds the short form
    // "GPIB0::9::0"; the open test shows it is passed to viOpen unchanged.
    SessionTest() {
        bus->attach("GPIB0::9::0::INSTR", module);
        builtin.addTransport(bus);
        main.instAddr.text = "GPIB0::9::0";
    }
    void TearDown() override {
        EXPECT_TRUE(fakes.box.answers.empty()) << "an expected box never came";
        EXPECT_EQ(fakes.busy.depth, 0);
    }

    // Opens the session and forgets the calls it took.
    void open() {
        ASSERT_TRUE(openInstr(ctx));
        probe.calls.clear();
    }
    // A static empty box is returned when none was shown, so callers can go on comparing after the
    // count check has already failed.
    const test::Box& onlyBox() {
        EXPECT_EQ(fakes.box.shown.size(), 1u);
        static const test::Box none{};
        return fakes.box.shown.empty() ? none : fakes.box.shown.back();
    }
    void expectIoErrorBox(const std::string& text) {
        const test::Box& b = onlyBox();
        EXPECT_EQ(b.text, text);
        EXPECT_EQ(b.title, "I/O error");
        EXPECT_EQ(b.buttons, ui::Buttons::Ok);
        EXPECT_EQ(b.icon, ui::Icon::Warning);
    }

    // Members are built in declaration order: probe wraps builtin, and ctx uses probe and the
    // other members, so this order must be kept.
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>();
    std::shared_ptr<ScriptedDevice> module = std::make_shared<ScriptedDevice>();
    BuiltinVisa builtin;
    ProbeVisa probe{builtin};
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    test::FakePorts fakes;
    core::Context ctx{state, probe, fakes.ports(), main, progress, "."};
};

// ---- openInstr, openDefRM, closeIo ----

TEST_F(SessionTest, OpenStoresBothSessionsAndSetsTheTimeOut) {
    // Opening takes three calls in order: the manager, viOpen with mode 0 and time-out 0, then a
    // 20000 ms time-out on the instrument. Both sessions stay open.
    ASSERT_TRUE(openInstr(ctx));
    EXPECT_NE(state.g_defRM, 0u);
    EXPECT_NE(state.g_visaId, 0u);
    const std::string rm = std::to_string(state.g_defRM), vi = std::to_string(state.g_visaId);
    EXPECT_EQ(probe.calls, (std::vector<std::string>{
                               "viOpenDefaultRM",
                               "viOpen(" + rm + ", \"GPIB0::9::0\", 0, 0)",
                               "viSetAttribute(" + vi + ", TMO_VALUE, 20000)",
                           }));
    EXPECT_TRUE(fakes.box.shown.empty());
    EXPECT_EQ(builtin.openSessionCount(), 2u);
}

TEST_F(SessionTest, FullAddressFormOpensUnchanged) {
    main.instAddr.text = "GPIB0::9::0::INSTR";
    ASSERT_TRUE(openInstr(ctx));
    EXPECT_EQ(probe.calls[1], "viOpen(" + std::to_string(state.g_defRM) + ", \"GPIB0::9::0::INSTR\", 0, 0)");
}

// A refused time-out attribute neither fails the open nor shows a box.
TEST_F(SessionTest, TimeOutRefusalIsNotReported) {
    probe.failNext["viSetAttribute"] = VI_ERROR_NSUP_ATTR;
    EXPECT_TRUE(openInstr(ctx));
    EXPECT_TRUE(fakes.box.shown.empty());
}

struct OpenFailureCase {
    const char* name;
    const char* address;
};

class OpenInstrFailure : public SessionTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// Each address fails to open. Because no instrument session exists, the box has no status
// description. The manager is closed last, and both fields go back to 0.
TEST_P(OpenInstrFailure, FourLinesThenNoSessionLeft) {
    main.instAddr.text = GetParam().address;
    fakes.box.expect();
    EXPECT_FALSE(openInstr(ctx));
    // No session was open, so the box holds the context text alone.
    expectIoErrorBox("Instrument failed to open." + kOpenFailureLines);
    EXPECT_EQ(state.g_defRM, 0u);
    EXPECT_EQ(state.g_visaId, 0u);
    EXPECT_EQ(builtin.openSessionCount(), 0u) << "the resource manager was left open";
    EXPECT_EQ(probe.calls.back(), "viClose(1)");
}

constexpr OpenFailureCase kOpenFailureCases[] = {
    {"Empty", ""},
    {"Malformed", "GPIB0:9:0"},
    {"Words", "command module"},
    {"NobodyThere", "GPIB0::5::0"},
    {"OtherBoard", "GPIB1::9::0::INSTR"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenInstrFailure, ::testing::ValuesIn(kOpenFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// viOpen fails but hands back 4242. The box text is a single space followed by the three question
// lines, without "Instrument failed to open.". Since 4242 never reached the built-in library, its
// open count ends at 0.
TEST_F(SessionTest, FailedOpenThatHandsBackASessionStartsWithABlankLine) {
    probe.failNext["viOpen"] = VI_ERROR_RSRC_BUSY;
    probe.sessionWithFailedOpen = 4242;
    fakes.box.expect();
    EXPECT_FALSE(openInstr(ctx));
    expectIoErrorBox(" " + kOpenFailureLines);
    EXPECT_EQ(state.g_visaId, 0u);
    EXPECT_EQ(state.g_defRM, 0u);
    EXPECT_EQ(probe.calls.back(), "viClose(1)");  // the resource manager, last
    EXPECT_EQ(builtin.openSessionCount(), 0u);
}

// A refused manager gets its own warning box, and no other VISA call follows.
TEST_F(SessionTest, ResourceManagerRefusedShowsItsOwnBox) {
    probe.failNext["viOpenDefaultRM"] = VI_ERROR_SYSTEM_ERROR;
    fakes.box.expect();
    EXPECT_FALSE(openInstr(ctx));
    const test::Box& b = onlyBox();
    EXPECT_EQ(b.text, "Visa error opening default resource manager.");
    EXPECT_EQ(b.title, "ERROR");
    EXPECT_EQ(b.buttons, ui::Buttons::Ok);
    EXPECT_EQ(b.icon, ui::Icon::Warning);
    EXPECT_EQ(probe.calls, std::vector<std::string>{"viOpenDefaultRM"});
}

// The instrument session is closed before the manager, and both fields are zeroed.
TEST_F(SessionTest, CloseIoClosesBothAndClearsTheFields) {
    open();
    const std::string rm = std::to_string(state.g_defRM), vi = std::to_string(state.g_visaId);
    closeIo(ctx);
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"viClose(" + vi + ")", "viClose(" + rm + ")"}));
    EXPECT_EQ(state.g_visaId, 0u);
    EXPECT_EQ(state.g_defRM, 0u);
    EXPECT_EQ(builtin.openSessionCount(), 0u);
}

// A second closeIo with nothing open shows no box and leaves the fields at 0.
TEST_F(SessionTest, CloseIoWithNothingOpenIsQuiet) {
    closeIo(ctx);
    closeIo(ctx);
    EXPECT_EQ(state.g_visaId, 0u);
    EXPECT_EQ(state.g_defRM, 0u);
    EXPECT_TRUE(fakes.box.shown.empty());
}

// ---- visaOutput ----

TEST_F(SessionTest, OutputSetsEndBeforeEveryWriteAndSendsExactlyCount) {
    open();
    const std::string vi = std::to_string(state.g_visaId);
    EXPECT_TRUE(visaOutput(ctx, "#14abJUNK", 5, false));
    EXPECT_TRUE(visaOutput(ctx, std::string("c\0\xFF", 3), 3, false));
    EXPECT_TRUE(visaOutput(ctx, "d\nJUNK", 2, true));
    EXPECT_EQ(probe.calls, (std::vector<std::string>{
                               "viSetAttribute(" + vi + ", SEND_END_EN, 0)",
                               "viWrite(" + vi + ", 5)",
                               "viSetAttribute(" + vi + ", SEND_END_EN, 0)",
                               "viWrite(" + vi + ", 3)",
                               "viSetAttribute(" + vi + ", SEND_END_EN, 1)",
                               "viWrite(" + vi + ", 2)",
                           }));
    ASSERT_EQ(module->writes.size(), 3u);
    EXPECT_EQ(module->writes[0].bytes, "#14ab");
    EXPECT_FALSE(module->writes[0].end);
    EXPECT_EQ(module->writes[1].bytes, std::string("c\0\xFF", 3));
    EXPECT_EQ(module->writes[2].bytes, "d\n");
    EXPECT_TRUE(module->writes[2].end);
    EXPECT_EQ(module->messages, std::vector<std::string>{std::string("#14abc\0\xFF"
                                                                     "d\n",
                                                                     10)});
    EXPECT_TRUE(fakes.box.shown.empty());
}

// When the END attribute is refused, the box joins the status description and the attribute's
// name, and no write follows.
TEST_F(SessionTest, OutputEndAttributeRefused) {
    open();
    probe.failNext["viSetAttribute"] = VI_ERROR_NSUP_ATTR_STATE;
    fakes.box.expect();
    EXPECT_FALSE(visaOutput(ctx, "*RST\n", 5, true));
    expectIoErrorBox(
        "VI_ERROR_NSUP_ATTR_STATE: The specified state of the attribute is not valid, or is not supported as "
        "defined by the session, event, or find list.\r\nError setting VI_ATTR_SEND_END_EN.");
    EXPECT_TRUE(module->writes.empty()) << "wrote after the attribute failed";
}

// The box quotes the string as sent, line feed included, and the session stays open after the
// failure.
TEST_F(SessionTest, OutputWriteRefusedNamesTheString) {
    open();
    module->failNextWrite(VI_ERROR_NLISTENERS);
    fakes.box.expect();
    EXPECT_FALSE(visaOutput(ctx, "VXI:CONF:DNUM?\n", 15, true));
    expectIoErrorBox(
        "VI_ERROR_NLISTENERS: No Listeners condition is detected (both NRFD and NDAC are deasserted).\r\n"
        "Was sending string: VXI:CONF:DNUM?\n");
    EXPECT_NE(state.g_visaId, 0u) << "the session stays open after a failed write";
}

// ---- visaEnter: the reply-buffer rule ----

TEST_F(SessionTest, ShorterReplyLeavesTheTailOfTheEarlierOne) {
    open();
    std::string reply(12, '\0');
    module->queueReply("Q6706B,A.08\n");
    module->queueReply("+3\n");
    ASSERT_TRUE(visaEnter(ctx, 12, reply));
    EXPECT_EQ(reply, "Q6706B,A.08\n");
    ASSERT_TRUE(visaEnter(ctx, 12, reply));
    EXPECT_EQ(reply, "+3\n06B,A.08\n");
    EXPECT_EQ(reply.size(), 12u);
}

// The read asks for 10 bytes and gets "0123456789" without the line feed. That counts as success,
// and bytes 10 to 19 of the buffer are left as they were.
TEST_F(SessionTest, LongerReplyIsCutAtTheCountAndSucceeds) {
    open();
    std::string reply(20, ' ');
    module->queueReply("0123456789ABCDEF\n");
    ASSERT_TRUE(visaEnter(ctx, 10, reply));
    EXPECT_EQ(reply, "0123456789          ");
    EXPECT_EQ(module->reads, std::vector<std::size_t>{10});
    EXPECT_TRUE(fakes.box.shown.empty());
}

// An error still copies the bytes that came, here "par" into the first three places, before the
// box is shown.
TEST_F(SessionTest, FailedReadStillPlacesWhatCame) {
    open();
    std::string reply = "..........";
    module->queueReply("par", VI_ERROR_IO);
    fakes.box.expect();
    EXPECT_FALSE(visaEnter(ctx, 10, reply));
    EXPECT_EQ(reply, "par.......");
    expectIoErrorBox(
        "VI_ERROR_IO: Could not perform operation because of I/O error.\r\n"
        "Got error reading response in visaEnter.");
}

// No reply is queued, so the read times out and the buffer is left exactly as it was.
TEST_F(SessionTest, TimedOutReadLeavesTheBuffer) {
    open();
    std::string reply = "earlier\n  ";
    fakes.box.expect();
    EXPECT_FALSE(visaEnter(ctx, 10, reply));
    EXPECT_EQ(reply, "earlier\n  ");
    expectIoErrorBox(
        "VI_ERROR_TMO: Timeout expired before operation completed.\r\nGot error reading response in visaEnter.");
}

// A count of 100 against a 4-byte buffer becomes a read of 4.
TEST_F(SessionTest, ReadNeverAsksForMoreThanTheBufferHolds) {
    open();
    std::string reply(4, '\0');
    module->queueReply("0123456789");
    EXPECT_TRUE(visaEnter(ctx, 100, reply));
    EXPECT_EQ(reply, "0123");
    EXPECT_EQ(module->reads, std::vector<std::size_t>{4});
}

// ---- sendCommand ----

struct QueryCase {
    const char* name;
    const char* command;
    bool reads;
};

class SendCommandQuery : public SessionTest, public ::testing::WithParamInterface<QueryCase> {};

// A read follows only when the command holds a "?" anywhere, even inside a parameter. The command
// is written with END. Trace: "+1\n" over "untouched " leaves "+1\nouched ". No case waits on the
// event pump.
TEST_P(SendCommandQuery, ReadFollowsExactlyWhenTheCommandHoldsAQuestionMark) {
    open();
    const std::string command = GetParam().command;
    std::string reply = "untouched ";
    module->queueReply("+1\n");
    EXPECT_TRUE(sendCommand(ctx, command, command.size(), 10, reply));
    ASSERT_EQ(module->writes.size(), 1u);
    EXPECT_EQ(module->writes[0].bytes, command);
    EXPECT_TRUE(module->writes[0].end);
    if (GetParam().reads) {
        EXPECT_EQ(module->reads, std::vector<std::size_t>{10});
        EXPECT_EQ(reply, "+1\nouched ");
    } else {
        EXPECT_TRUE(module->reads.empty());
        EXPECT_EQ(reply, "untouched ");
    }
    EXPECT_EQ(fakes.pump.waits, 0);
}

constexpr QueryCase kQueryCases[] = {
    {"Identification", "*IDN?", true},
    {"WithLineFeed", "VXI:CONF:DNUM?\n", true},
    {"WithParameter", "VXI:CONF:DLIS?  24", true},
    {"MarkInsideParameter", "DIAG:PEEK 1,?", true},
    {"LowerCaseQuery", "diag:from:ava?", true},
    {"NoMark", "DIAG:DRIV:INST", false},
    {"LowerCaseCommand", "diag:from:cre 3", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SendCommandQuery, ::testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The write count of 6 sends "*IDN?\n" and leaves "LEFTOVER" unsent.
TEST_F(SessionTest, SendCommandWritesOnlyWriteCount) {
    open();
    std::string reply(30, '\0');
    module->queueReply("x");
    EXPECT_TRUE(sendCommand(ctx, "*IDN?\nLEFTOVER", 6, 30, reply));
    EXPECT_EQ(module->messages, std::vector<std::string>{"*IDN?\n"});
}

// A failed write ends the command, so no read is attempted.
TEST_F(SessionTest, SendCommandStopsAtAFailedWrite) {
    open();
    module->failNextWrite(VI_ERROR_IO);
    std::string reply(30, '\0');
    fakes.box.expect();
    EXPECT_FALSE(sendCommand(ctx, "*IDN?", 5, 30, reply));
    EXPECT_TRUE(module->reads.empty());
}

// No reply is queued, so the read times out, and the box is the one visaEnter reports.
TEST_F(SessionTest, SendCommandFailsWithItsRead) {
    open();
    std::string reply(30, '\0');
    fakes.box.expect();
    EXPECT_FALSE(sendCommand(ctx, "*IDN?", 5, 30, reply));
    EXPECT_EQ(onlyBox().text,
              "VI_ERROR_TMO: Timeout expired before operation completed.\r\nGot error reading response in visaEnter.");
}

// ---- what the windows are told about a wait ----

// The wait model as it changes: kind, query, start and length at each change.
struct WaitSeen {
    // Compared with the defaulted ==, so kind, command, start and seconds must all match.
    ui::WaitModel::Kind kind;
    std::string command;
    double start, seconds;
    bool operator==(const WaitSeen&) const = default;
};

// The query is shown as a Reply wait for the 20 s time-out set at open, with the command as sent
// (without "junk"), then set back to None. Both entries carry the same start because the fake
// clock does not move during a query.
TEST_F(SessionTest, AQueryIsAwaitedForTheTimeOutAndNotWhileItsErrorBoxIsUp) {
    open();
    module->answer("VXI:CONF:DLIS?  24", "1,2,3\n");
    std::vector<WaitSeen> seen;
    ui::Connection watch = main.wait.changed.connect([&] {
        seen.push_back({main.wait.kind, main.wait.command, main.wait.start, main.wait.seconds});
    });
    std::string reply(30, '\0');
    const std::string command = "VXI:CONF:DLIS?  24";
    EXPECT_TRUE(sendCommand(ctx, command + "junk", command.size(), 30, reply));
    const double now = fakes.clock.now;
    EXPECT_EQ(seen, (std::vector<WaitSeen>{{ui::WaitModel::Kind::Reply, command, now, 20.0},
                                           {ui::WaitModel::Kind::None, "", now, 20.0}}));

    // A command without a reply is not waited for; a read that fails is over before its box.
    seen.clear();
    EXPECT_TRUE(sendCommand(ctx, "DIAG:DRIV:INST", 14, 30, reply));
    EXPECT_TRUE(seen.empty());
    bool waitingAtTheBox = true;
    fakes.box.onShow = [&](const test::Box&) { waitingAtTheBox = main.wait.kind != ui::WaitModel::Kind::None; };
    fakes.box.expect();
    EXPECT_FALSE(sendCommand(ctx, "*IDN?", 5, 30, reply));
    EXPECT_FALSE(waitingAtTheBox);
    EXPECT_EQ(seen.size(), 2u);
}

// One note per pass, one second apart: notes[1] says 39 s and notes[32] says 39 - 31 = 8 s, out of
// the 40 s restart wait the fixture's default delay gives.
TEST_F(SessionTest, TheRestartWaitIsToldOnEveryPassUntilItEnds) {
    open();
    std::vector<std::string> notes;
    ui::Connection watch =
        main.wait.changed.connect([&] { notes.push_back(ui::waitNote(main.wait, fakes.clock.now)); });
    std::string reply;
    EXPECT_TRUE(sendCommand(ctx, "DIAG:BOOT", 9, 0, reply));
    ASSERT_GE(notes.size(), 40u);
    EXPECT_EQ(notes.front(), "") << "nothing to say in the wait's first second";
    EXPECT_EQ(notes[1], "Module restarting \xE2\x80\x94 39 s left");
    EXPECT_EQ(notes[32], "Module restarting \xE2\x80\x94 8 s left");
    EXPECT_EQ(notes.back(), "") << "over when the wait is";
    EXPECT_EQ(main.wait.kind, ui::WaitModel::Kind::None);
}

// ---- the restart wait ----

struct BootCase {
    const char* name;
    const char* command;
    bool waits;
};

class SendCommandBoot : public SessionTest, public ::testing::WithParamInterface<BootCase> {};

// Waiting commands run at least 40 and under 41 seconds of fake clock, with events pumped along
// the way; the others move neither the clock nor the pump.
TEST_P(SendCommandBoot, WaitsTheBootDelayOnTheClockWithEventsRunning) {
    open();
    int events = 0;
    fakes.pump.onEvents = [&] { ++events; };
    const double start = fakes.clock.now;
    std::string reply(30, '\0');
    const std::string command = GetParam().command;
    EXPECT_TRUE(sendCommand(ctx, command, command.size(), 30, reply));
    if (GetParam().waits) {
        EXPECT_GE(fakes.clock.now - start, 40.0);
        EXPECT_LT(fakes.clock.now - start, 41.0);
        EXPECT_GT(events, 0);
    } else {
        EXPECT_EQ(fakes.clock.now, start);
        EXPECT_EQ(events, 0);
    }
}

// Only the upper-case "DIAG:BOOT" prefix waits, with or without more after it; the lower-case and
// mixed-case spellings do not.
constexpr BootCase kBootCases[] = {
    {"Boot", "DIAG:BOOT", true},          {"BootWithLineFeed", "DIAG:BOOT\n", true},
    {"ColdBoot", "DIAG:BOOT:COLD", true}, {"LowerCase", "diag:boot", false},
    {"MixedCase", "Diag:Boot", false},    {"OtherDiag", "DIAG:DRIV:INST", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SendCommandBoot, ::testing::ValuesIn(kBootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock starts 10.5 s before 86400 and ends near -10.5 + 40 = 29.5 after wrapping, yet the
// pump still waited the full 40 s.
TEST_F(SessionTest, BootWaitSpansMidnight) {
    open();
    fakes.clock.now = 86400.0 - 10.5;
    std::string reply;
    EXPECT_TRUE(sendCommand(ctx, "DIAG:BOOT", 9, 0, reply));
    EXPECT_GE(fakes.pump.waited, 40.0);
    EXPECT_LT(fakes.pump.waited, 41.0);
    EXPECT_NEAR(fakes.clock.now, 29.5, 1.0);
}

// After 10 s of waiting, the clock jumps back 30 s. The wait must still last at least 40 s as
// measured by the pump.
TEST_F(SessionTest, BootWaitOutlastsAClockSetBackALittle) {
    open();
    bool setBack = false;
    fakes.pump.onEvents = [&] {
        if (!setBack && fakes.pump.waited >= 10.0) {
            setBack = true;
            fakes.clock.now -= 30.0;  // someone sets the clock back half a minute
        }
    };
    std::string reply;
    EXPECT_TRUE(sendCommand(ctx, "DIAG:BOOT", 9, 0, reply));
    EXPECT_GE(fakes.pump.waited, 40.0);
}

// A boot delay of 5 gives a wait of at least 5 and under 6 seconds.
TEST_F(SessionTest, BootWaitFollowsTheBootDelay) {
    open();
    state.g_bootDelay = 5.0;
    std::string reply;
    EXPECT_TRUE(sendCommand(ctx, "DIAG:BOOT", 9, 0, reply));
    EXPECT_GE(fakes.pump.waited, 5.0);
    EXPECT_LT(fakes.pump.waited, 6.0);
}

// At most 41 waits for a 40-second delay: each pass waits for events for about a second instead of
// polling.
TEST_F(SessionTest, BootWaitIsAWaitNotASpin) {
    open();
    std::string reply;
    EXPECT_TRUE(sendCommand(ctx, "DIAG:BOOT", 9, 0, reply));
    // The fake clock moves only while the pump waits: every pass waited for events, none spun.
    EXPECT_EQ(fakes.pump.pumps, 0);
    EXPECT_GT(fakes.pump.waits, 0);
    EXPECT_LE(fakes.pump.waits, 41);
}

// Setting abortRequested after 3 s ends the wait well short of its 40 s.
TEST_F(SessionTest, ClosingTheMainWindowEndsTheBootWait) {
    open();
    fakes.pump.onEvents = [&] {
        if (fakes.pump.waited >= 3.0) main.abortRequested = true;
    };
    std::string reply;
    sendCommand(ctx, "DIAG:BOOT", 9, 0, reply);
    EXPECT_LT(fakes.pump.waited, 5.0);
}

// ---- reportIoError ----

TEST_F(SessionTest, ErrorWithoutSessionShowsTheContextAlone) {
    fakes.box.expect();
    reportIoError(ctx, VI_ERROR_TMO, "context text");
    expectIoErrorBox("context text");
    EXPECT_TRUE(probe.calls.empty()) << "asked for a description with no session";
}

// The status description comes first, then CR LF, then the context text unchanged.
TEST_F(SessionTest, ErrorWithSessionShowsTheDescriptionFirst) {
    open();
    fakes.box.expect();
    reportIoError(ctx, VI_ERROR_TMO, "line 1\r\nline 2");
    expectIoErrorBox("VI_ERROR_TMO: Timeout expired before operation completed.\r\nline 1\r\nline 2");
    EXPECT_EQ(probe.calls, std::vector<std::string>{"viStatusDesc(" + std::to_string(state.g_visaId) + ")"});
}

// Trailing blanks are trimmed from the description before CR LF is added.
TEST_F(SessionTest, DescriptionLosesItsTrailingBlanks) {
    open();
    probe.description = "Timed out.   ";
    fakes.box.expect();
    reportIoError(ctx, VI_ERROR_TMO, "ctx");
    expectIoErrorBox("Timed out.\r\nctx");
}

// A full buffer without a NUL is shown whole: exactly VI_FIND_BUFLEN characters, and no byte
// beyond it.
TEST_F(SessionTest, DescriptionWithoutItsNulIsReadNoFurtherThanTheBuffer) {
    open();
    probe.description = std::string(VI_FIND_BUFLEN, 'd');
    fakes.box.expect();
    reportIoError(ctx, VI_ERROR_TMO, "ctx");
    expectIoErrorBox(std::string(VI_FIND_BUFLEN, 'd') + "\r\nctx");
}

// When the description is refused, the text becomes "Unknown I/O error. " followed by the context
// on the same line, with no CR LF.
TEST_F(SessionTest, DescriptionRefusedGivesUnknownError) {
    open();
    probe.failNext["viStatusDesc"] = VI_ERROR_INV_OBJECT;
    fakes.box.expect();
    reportIoError(ctx, VI_ERROR_TMO, "Was sending string: *IDN?");
    expectIoErrorBox("Unknown I/O error. Was sending string: *IDN?");
}

// The built-in library describes a code it does not know as eight upper-case hex digits.
TEST_F(SessionTest, UnknownStatusStillGetsADescription) {
    open();
    fakes.box.expect();
    reportIoError(ctx, static_cast<ViStatus>(0xBFFF0FFFu), "ctx");
    // A warning status is no failure: its text is shown.
    expectIoErrorBox("Unknown status code 0xBFFF0FFF.\r\nctx");
}

}  // namespace
}  // namespace ferrowynd::session
