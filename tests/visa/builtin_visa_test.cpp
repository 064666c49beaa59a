// The built-in VISA over the virtual bus: sessions, names, END per write, reads, find lists, descriptions.
#include "visa/builtin_visa.h"

#include "support/scripted_device.h"
#include "visa/virtual_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::visa {
namespace {

using test::ScriptedDevice;

// Each test gets a fresh bus holding two scripted devices: module at GPIB0::9::0::INSTR and other
// at GPIB0::22::INSTR, which has no secondary address. The bus is shared with visa, so devices
// attached later inside a test, as in the find and overlong-reply tests, are seen as well.
class BuiltinVisaTest : public ::testing::Test {
protected:
    BuiltinVisaTest() {
        bus->attach("GPIB0::9::0::INSTR", module);
        bus->attach("GPIB0::22::INSTR", other);
        visa.addTransport(bus);
    }

    // Uses EXPECT rather than ASSERT, so a failed open is recorded and the test goes on with
    // whatever value rm holds.
    ViSession openManager() {
        ViSession rm = 0;
        EXPECT_EQ(visa.viOpenDefaultRM(&rm), VI_SUCCESS);
        EXPECT_NE(rm, VI_NULL);
        return rm;
    }
    // The default name leaves off ::INSTR, so every test using it also depends on the short
    // spelling being accepted.
    ViSession openModule(ViSession rm, const char* name = "GPIB0::9::0") {
        ViSession vi = 0;
        EXPECT_EQ(visa.viOpen(rm, name, VI_NO_LOCK, 0, &vi), VI_SUCCESS) << name;
        return vi;
    }
    // Passes the string's exact size, so embedded NULs such as "\0\xFF" are sent whole; the count
    // written is copied out only when the caller asks for it.
    ViStatus write(ViSession vi, const std::string& bytes, ViUInt32* written = nullptr) {
        ViUInt32 n = 0;
        ViStatus s =
            visa.viWrite(vi, reinterpret_cast<const ViByte*>(bytes.data()), static_cast<ViUInt32>(bytes.size()), &n);
        if (written) *written = n;
        return s;
    }
    // A read into a buffer of '#', so bytes beyond those received show.
    ViStatus read(ViSession vi, ViUInt32 count, std::string* got) {
        // One byte more than count is allocated. That byte at index count acts as a sentinel which
        // any overrun would overwrite.
        std::vector<ViByte> buf(count + 1, '#');
        // 12345 is larger than every count used here, so a read that leaves the count unset fails
        // the EXPECT_LE below.
        ViUInt32 n = 12345;
        ViStatus s = visa.viRead(vi, buf.data(), count, &n);
        EXPECT_LE(n, count);
        EXPECT_EQ(buf[count], '#') << "read past the count";
        *got = std::string(reinterpret_cast<const char*>(buf.data()), n);
        return s;
    }

    // The devices are held by shared_ptr so the test can still inspect connects, writes, messages
    // and reads after the bus has used them.
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>();
    std::shared_ptr<ScriptedDevice> module = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> other = std::make_shared<ScriptedDevice>();
    BuiltinVisa visa;
};

// The manager and the instrument session each count toward openSessionCount, and each successful
// open connects the device once.
TEST_F(BuiltinVisaTest, OpenAndCloseKeepCount) {
    EXPECT_EQ(visa.openSessionCount(), 0u);
    ViSession rm = openManager();
    ViSession vi = openModule(rm);
    EXPECT_NE(vi, rm);
    EXPECT_EQ(visa.openSessionCount(), 2u);
    EXPECT_EQ(module->connects, 1);
    EXPECT_EQ(visa.viClose(vi), VI_SUCCESS);
    EXPECT_EQ(visa.openSessionCount(), 1u);
    EXPECT_EQ(visa.viClose(rm), VI_SUCCESS);
    EXPECT_EQ(visa.openSessionCount(), 0u);
    // Closed is closed: a second close, or a call on the old session, is refused.
    EXPECT_EQ(visa.viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(write(vi, "*IDN?\n"), VI_ERROR_INV_OBJECT);
    // Closing nothing is no error.
    EXPECT_GE(visa.viClose(VI_NULL), VI_SUCCESS);
}

// The find list is counted as a session owned by the manager that made it. The sessions are rm,
// keep, a, b, c and the list, which makes 6.
TEST_F(BuiltinVisaTest, ClosingTheManagerClosesWhatItOpened) {
    ViSession rm = openManager();
    ViSession keep = openManager();
    ViSession a = openModule(rm);
    ViSession b = openModule(rm, "GPIB0::22::INSTR");
    ViSession c = openModule(keep);
    ViFindList list = 0;
    ViUInt32 n = 0;
    char desc[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(visa.viFindRsrc(rm, "?*", &list, &n, desc), VI_SUCCESS);
    EXPECT_EQ(visa.openSessionCount(), 6u);

    EXPECT_EQ(visa.viClose(rm), VI_SUCCESS);
    // Closing rm also takes a, b and the list: 6 less those 4 leaves 2, which are keep and c.
    EXPECT_EQ(visa.openSessionCount(), 2u);
    for (ViSession gone : {a, b}) EXPECT_EQ(write(gone, "x"), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(visa.viFindNext(list, desc), VI_ERROR_INV_OBJECT);
    // The other manager's session is untouched.
    EXPECT_EQ(write(c, "x"), VI_SUCCESS);
    EXPECT_EQ(visa.viClose(keep), VI_SUCCESS);
    EXPECT_EQ(visa.openSessionCount(), 0u);
}

// The four spellings are the short form, the full form, lower case, and a form with the board
// number left off. Each one opens the same device, so there are 4 connects and 4 logged writes,
// each carrying its own name.
TEST_F(BuiltinVisaTest, SpellingsOfOneAddressReachTheSameDevice) {
    ViSession rm = openManager();
    for (const char* name : {"GPIB0::9::0", "GPIB0::9::0::INSTR", "gpib0::9::0::instr", "GPIB::9::0::INSTR"}) {
        ViSession vi = openModule(rm, name);
        EXPECT_EQ(write(vi, name), VI_SUCCESS);
        EXPECT_EQ(visa.viClose(vi), VI_SUCCESS);
    }
    EXPECT_EQ(module->connects, 4);
    EXPECT_EQ(module->writes.size(), 4u);
}

// name only labels the generated test through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct BadOpenCase {
    const char* name;
    const char* resource;
    ViStatus status;
};

class BuiltinVisaBadOpen : public BuiltinVisaTest, public ::testing::WithParamInterface<BadOpenCase> {};

TEST_P(BuiltinVisaBadOpen, RefusedWithNoSession) {
    ViSession rm = openManager();
    // 77 is preset so the test shows that a refused open clears the output to VI_NULL.
    ViSession vi = 77;
    EXPECT_EQ(visa.viOpen(rm, GetParam().resource, VI_NO_LOCK, 0, &vi), GetParam().status);
    EXPECT_EQ(vi, VI_NULL);
    // Only the manager session remains, and the module was never connected, even for names that
    // share its board and primary address.
    EXPECT_EQ(visa.openSessionCount(), 1u);
    EXPECT_EQ(module->connects, 0);
}

// Malformed names give VI_ERROR_INV_RSRC_NAME. Well-formed names with no device behind them give
// VI_ERROR_RSRC_NFOUND. "GPIB0::9" is well formed but matches nothing, because the module was
// attached with secondary 0, and a primary of 31 is refused as malformed.
constexpr BadOpenCase kBadOpenCases[] = {
    {"Empty", "", VI_ERROR_INV_RSRC_NAME},
    {"Words", "Command Module", VI_ERROR_INV_RSRC_NAME},
    {"BoardOnly", "GPIB0", VI_ERROR_INV_RSRC_NAME},
    {"NoPrimary", "GPIB0::", VI_ERROR_INV_RSRC_NAME},
    {"LetterPrimary", "GPIB0::X::0", VI_ERROR_INV_RSRC_NAME},
    {"PrimaryTooHigh", "GPIB0::31::0", VI_ERROR_INV_RSRC_NAME},
    {"TrailingColons", "GPIB0::9::0::INSTR::", VI_ERROR_INV_RSRC_NAME},
    {"SingleColons", "GPIB0:9:0", VI_ERROR_INV_RSRC_NAME},
    {"OtherPrimary", "GPIB0::5::0", VI_ERROR_RSRC_NFOUND},
    {"OtherSecondary", "GPIB0::9::1", VI_ERROR_RSRC_NFOUND},
    {"NoSecondaryWhereOneIsUsed", "GPIB0::9", VI_ERROR_RSRC_NFOUND},
    {"OtherBoard", "GPIB1::9::0", VI_ERROR_RSRC_NFOUND},
    {"NetworkWithNoTransport", "TCPIP0::10.0.0.5::inst0::INSTR", VI_ERROR_RSRC_NFOUND},
};

INSTANTIATE_TEST_SUITE_P(Cases, BuiltinVisaBadOpen, ::testing::ValuesIn(kBadOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first argument of viOpen must be a manager session. An instrument session and an unknown
// number such as 999 are both refused with VI_ERROR_INV_OBJECT, and the output is still cleared.
TEST_F(BuiltinVisaTest, OpenNeedsAManagerAndAnAccessMode) {
    ViSession rm = openManager();
    ViSession vi = openModule(rm);
    ViSession x = 77;
    EXPECT_EQ(visa.viOpen(vi, "GPIB0::9::0", VI_NO_LOCK, 0, &x), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(x, VI_NULL);
    EXPECT_EQ(visa.viOpen(999, "GPIB0::9::0", VI_NO_LOCK, 0, &x), VI_ERROR_INV_OBJECT);
    // Access mode 3 is refused here, and a null output pointer is refused as a bad parameter.
    EXPECT_EQ(visa.viOpen(rm, "GPIB0::9::0", 3, 0, &x), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(visa.viOpen(rm, "GPIB0::9::0", VI_NO_LOCK, 0, nullptr), VI_ERROR_INV_PARAMETER);
    // Still 2 sessions: none of the refused opens created one.
    EXPECT_EQ(visa.openSessionCount(), 2u);
}

TEST_F(BuiltinVisaTest, EndGoesWithTheWritesTheAttributeSays) {
    ViSession rm = openManager();
    ViSession vi = openModule(rm);
    ViUInt32 written = 0;
    // The standard's default is END on every write.
    EXPECT_EQ(write(vi, "*IDN?\n", &written), VI_SUCCESS);
    EXPECT_EQ(written, 6u);
    // With END turned off, the next three writes reach the device without END, and the
    // ScriptedDevice joins them into one message until a write with END arrives.
    ASSERT_EQ(visa.viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    EXPECT_EQ(write(vi, "#14"), VI_SUCCESS);
    EXPECT_EQ(write(vi, std::string("\0\xFF", 2)), VI_SUCCESS);
    EXPECT_EQ(write(vi, "ab"), VI_SUCCESS);
    ASSERT_EQ(visa.viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(write(vi, "cd\n"), VI_SUCCESS);

    ASSERT_EQ(module->writes.size(), 5u);
    const bool ends[] = {true, false, false, false, true};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(module->writes[i].end, ends[i]) << i;
    EXPECT_EQ(module->writes[2].bytes, std::string("\0\xFF", 2));
    // The second message is "#14" + "\0\xFF" + "ab" + "cd\n", which is 3+2+2+3 = 10 bytes. The
    // explicit length is needed because the literal contains a NUL.
    EXPECT_EQ(module->messages, (std::vector<std::string>{"*IDN?\n", std::string("#14\0\xFF"
                                                                                 "abcd\n",
                                                                                 10)}));

    // 2 is not a boolean state, so it is refused. An unknown attribute id gets VI_ERROR_NSUP_ATTR,
    // and so does the timeout on the manager session, because these attributes belong to
    // instrument sessions.
    EXPECT_EQ(visa.viSetAttribute(vi, VI_ATTR_SEND_END_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(visa.viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    EXPECT_EQ(visa.viSetAttribute(vi, 0x3FFF0001u, 1), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(visa.viSetAttribute(rm, VI_ATTR_TMO_VALUE, 20000), VI_ERROR_NSUP_ATTR);
}

TEST_F(BuiltinVisaTest, FailedWriteReportsNothingWritten) {
    ViSession rm = openManager();
    ViSession vi = openModule(rm);
    // The device fails only its next write. The wrapper then reports zero bytes written, replacing
    // the preset 99.
    module->failNextWrite(VI_ERROR_NLISTENERS);
    ViUInt32 written = 99;
    EXPECT_EQ(write(vi, "*IDN?\n", &written), VI_ERROR_NLISTENERS);
    EXPECT_EQ(written, 0u);
}

// Each queued reply carries the status its read should end with. With count 4, the 11-byte reply
// comes back as "0123" with VI_SUCCESS_MAX_CNT. The following read here gets the fourth reply, not
// the remainder of the third.
TEST_F(BuiltinVisaTest, ReadsReportHowTheyEnded) {
    ViSession rm = openManager();
    ViSession vi = openModule(rm);
    module->queueReply("+1\n");
    module->queueReply("A.08\n", VI_SUCCESS_TERM_CHAR);
    module->queueReply("0123456789\n");
    module->queueReply("pa", VI_ERROR_IO);
    std::string got;
    EXPECT_EQ(read(vi, 100, &got), VI_SUCCESS);
    EXPECT_EQ(got, "+1\n");
    EXPECT_EQ(read(vi, 100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "A.08\n");
    EXPECT_EQ(read(vi, 4, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "0123");
    EXPECT_EQ(read(vi, 100, &got), VI_ERROR_IO);
    EXPECT_EQ(got, "pa");
    // Once the queue is empty, a read times out with no bytes.
    EXPECT_EQ(read(vi, 100, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, "");
    // Each viRead reaches the device as exactly one device read carrying the caller's count.
    EXPECT_EQ(module->reads, (std::vector<std::size_t>{100, 100, 4, 100, 100}));
}

// A device that ignores the count it is given.
class OverlongDevice final : public VirtualDevice {
public:
    // Accepts and drops every write.
    ViStatus write(std::string_view, const LinkSettings&) override { return VI_SUCCESS; }
    // Always returns the same 11 bytes with VI_SUCCESS, whatever count it is given, so any cutting
    // has to happen in BuiltinVisa.
    ReadResult read(std::size_t, const LinkSettings&) override { return {VI_SUCCESS, "0123456789\n"}; }
};

// The 11-byte reply cut to 4 gives "0123" with MAX_CNT, not SUCCESS. A count of 0 gives no bytes
// and still MAX_CNT.
TEST_F(BuiltinVisaTest, ReplyLongerThanTheCountIsCutThereAndSaysSo) {
    bus->attach("GPIB0::3::0::INSTR", std::make_shared<OverlongDevice>());
    ViSession rm = openManager();
    ViSession vi = openModule(rm, "GPIB0::3::0");
    std::string got;
    // The END of the reply was not in the bytes handed over.
    EXPECT_EQ(read(vi, 4, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "0123");
    EXPECT_EQ(read(vi, 0, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "");
}

// The expected order differs from attach order, which was 9::0, 22, 1::3::0, then 9::10. The bus's
// own ordering therefore decides the sequence of the list.
TEST_F(BuiltinVisaTest, FindListsWhatMatchesInBusOrderThenEnds) {
    bus->attach("GPIB1::3::0::INSTR", std::make_shared<ScriptedDevice>());
    bus->attach("GPIB0::9::10::INSTR", std::make_shared<ScriptedDevice>());
    ViSession rm = openManager();
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[500];
    // Filling with 'x' means EXPECT_STREQ passes only if viFindRsrc writes a terminating NUL.
    std::memset(desc, 'x', sizeof desc);
    ASSERT_EQ(visa.viFindRsrc(rm, "GPIB[0-9]*::?*::?*::INSTR", &list, &count, desc), VI_SUCCESS);
    EXPECT_EQ(count, 3u);  // GPIB0::22::INSTR has no secondary address
    EXPECT_STREQ(desc, "GPIB0::9::0::INSTR");
    std::vector<std::string> rest;
    ViStatus s;
    while ((s = visa.viFindNext(list, desc)) == VI_SUCCESS) rest.push_back(desc);
    // The end of the list is reported as VI_ERROR_RSRC_NFOUND, and the next call returns the same
    // status again.
    EXPECT_EQ(s, VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(rest, (std::vector<std::string>{"GPIB0::9::10::INSTR", "GPIB1::3::0::INSTR"}));
    EXPECT_EQ(visa.viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);  // and stays at the end
    EXPECT_EQ(visa.viClose(list), VI_SUCCESS);
    // Closing the list leaves only the manager session.
    EXPECT_EQ(visa.openSessionCount(), 1u);
}

// The preset 77s and "old" show that a search with no match clears the list handle, the count and
// the description.
TEST_F(BuiltinVisaTest, FindWithNoMatchOrABadExpression) {
    ViSession rm = openManager();
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[500] = "old";
    EXPECT_EQ(visa.viFindRsrc(rm, "TCPIP?*", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(list, VI_NULL);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(desc, "");
    // An unclosed bracket is a bad expression. Neither failed search left a session behind.
    EXPECT_EQ(visa.viFindRsrc(rm, "GPIB[0-9", &list, &count, desc), VI_ERROR_INV_EXPR);
    EXPECT_EQ(visa.openSessionCount(), 1u);

    ViSession vi = openModule(rm);
    // viFindRsrc, like viOpen, accepts only a manager session.
    EXPECT_EQ(visa.viFindRsrc(vi, "?*", &list, &count, desc), VI_ERROR_INV_OBJECT);
}

TEST_F(BuiltinVisaTest, EmptyBusFindsNothing) {
    // A separate BuiltinVisa with an empty bus, so the fixture's devices cannot match. The
    // fixture's own visa is not used here.
    BuiltinVisa bare;
    bare.addTransport(std::make_shared<VirtualBus>());
    ViSession rm = 0;
    ASSERT_EQ(bare.viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 0;
    ViUInt32 count = 77;
    char desc[500] = "old";
    EXPECT_EQ(bare.viFindRsrc(rm, "GPIB[0-9]*::?*::?*::INSTR", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(desc, "");
}

// Known codes are described as "NAME: text". Unknown codes get VI_WARN_UNKNOWN_STATUS and a text
// giving the code as eight upper-case hex digits.
TEST_F(BuiltinVisaTest, StatusDescriptions) {
    ViSession rm = openManager();
    ViSession vi = openModule(rm);
    char desc[VI_FIND_BUFLEN];
    EXPECT_EQ(visa.viStatusDesc(vi, VI_ERROR_TMO, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "VI_ERROR_TMO: Timeout expired before operation completed.");
    EXPECT_EQ(visa.viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc), VI_SUCCESS);
    EXPECT_STREQ(desc,
                 "VI_ERROR_RSRC_NFOUND: Insufficient location information or the device or resource is not present "
                 "in the system.");
    EXPECT_EQ(visa.viStatusDesc(vi, VI_SUCCESS_MAX_CNT, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "VI_SUCCESS_MAX_CNT: The number of bytes read is equal to the input count.");
    EXPECT_EQ(visa.viStatusDesc(vi, 0x12345678, desc), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(desc, "Unknown status code 0x12345678.");
    // 0xBFFF0FFF has the error bit set but is not in the table, so it is still reported as
    // unknown.
    EXPECT_EQ(visa.viStatusDesc(vi, static_cast<ViStatus>(0xBFFF0FFFu), desc), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(desc, "Unknown status code 0xBFFF0FFF.");
    // Every description fits the standard's 256 characters with its NUL.
    for (ViStatus s : {VI_ERROR_CLOSING_FAILED, VI_ERROR_INV_SETUP, VI_ERROR_RSRC_LOCKED, VI_ERROR_NSUP_ATTR_STATE}) {
        EXPECT_EQ(visa.viStatusDesc(vi, s, desc), VI_SUCCESS);
        EXPECT_LT(std::strlen(desc), VI_FIND_BUFLEN);
    }
    // An unknown session is refused before any description is written.
    EXPECT_EQ(visa.viStatusDesc(999, VI_ERROR_TMO, desc), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace ferrowynd::visa
