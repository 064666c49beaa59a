// GPIB boards through the system GPIB library: a fake of that library, loaded by path through the same
// loader, records what the transport asks of it.
#include "visa/gpib_transport.h"
#include "visa/builtin_transports.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace ferrowynd::visa {
namespace {

// The fake's own controls, reached through a second dlopen of the same file (the same loaded copy).
class FakeGpib {
public:
    // The loader counts references, so the destructor's dlclose drops only this handle. If dlopen
    // fails, the failure is recorded and every bind fails as well. reset runs after binding so
    // each test starts from a clean library, whatever earlier tests left in it.
    FakeGpib() : handle_(::dlopen(FERROWYND_FAKE_GPIB, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) ADD_FAILURE() << ::dlerror();
        bind("fakegpib_reset", reset);
        bind("fakegpib_add_board", addBoard);
        bind("fakegpib_add_device", addDevice);
        bind("fakegpib_queue_reply", queueReplyRaw);
        bind("fakegpib_write_count", writeCount);
        bind("fakegpib_write_at", writeAt);
        bind("fakegpib_timeout_of", timeoutOf);
        bind("fakegpib_online_count", onlineCount);
        bind("fakegpib_ifc_count", ifcCount);
        reset();
    }
    ~FakeGpib() {
        if (handle_) ::dlclose(handle_);
    }
    // The length is passed explicitly, so embedded zero bytes survive, and the flag becomes 1 or
    // 0.
    void queueReply(int board, int pad, int sad, const std::string& data, bool eoi = true) {
        queueReplyRaw(board, pad, sad, data.data(), static_cast<long>(data.size()), eoi ? 1 : 0);
    }
    std::pair<std::string, bool> write(int i) {
        char buf[4096];
        int eoi = 0;
        const long n = writeAt(i, buf, sizeof buf, &eoi);
        return {n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n)), eoi != 0};
    }

    // These stay null until bound. reinterpret_cast checks nothing, so each signature must match
    // the library's export.
    void (*reset)() = nullptr;
    void (*addBoard)(int, int) = nullptr;
    void (*addDevice)(int, int, int) = nullptr;
    void (*queueReplyRaw)(int, int, int, const char*, long, int) = nullptr;
    int (*writeCount)() = nullptr;
    long (*writeAt)(int, char*, long, int*) = nullptr;
    int (*timeoutOf)(int) = nullptr;
    int (*onlineCount)() = nullptr;
    int (*ifcCount)() = nullptr;

private:
    // F is deduced from the member passed in, so one template binds every signature.
    template <typename F>
    void bind(const char* name, F& f) {
        f = handle_ ? reinterpret_cast<F>(::dlsym(handle_, name)) : nullptr;
        if (!f) ADD_FAILURE() << "fake GPIB library lacks " << name;
    }
    void* handle_;
};

// value() throws when parsing fails, so a malformed name fails the test.
ResourceName nameOf(const char* text) { return parseResourceName(text).name.value(); }

ViStatus writeText(Link& link, std::string_view text, bool end, ViUInt32 timeoutMs = 2000) {
    LinkSettings settings;
    settings.sendEnd = end;
    settings.timeoutMs = timeoutMs;
    ViUInt32 count = 0;
    // The written count is discarded; only the status matters to these tests.
    return link.write(std::span(reinterpret_cast<const ViByte*>(text.data()), text.size()), settings, &count);
}

// The string is cut to the bytes actually read, so a read that fails with nothing yields "".
std::pair<ViStatus, std::string> readText(Link& link, std::size_t count, LinkSettings settings = {}) {
    std::vector<ViByte> buf(count);
    ViUInt32 got = 0;
    const ViStatus s = link.read(buf, settings, &got);
    return {s, std::string(reinterpret_cast<const char*>(buf.data()), got)};
}

TEST(GpibTransport, EoiOnlyWithTheLastWriteOfAMessage) {
    FakeGpib fake;
    fake.addBoard(0, 1);
    fake.addDevice(0, 9, 0);
    GpibTransport transport(FERROWYND_FAKE_GPIB);
    std::unique_ptr<Link> link;
    ASSERT_EQ(transport.open(nameOf("GPIB0::9::0"), 0, &link), VI_SUCCESS);
    // The three pieces of one message must stay three writes, with EOI on the last one only.
    ASSERT_EQ(writeText(*link, "DIAG:DRIV:LOAD #18", false), VI_SUCCESS);
    ASSERT_EQ(writeText(*link, "abcdefgh", false), VI_SUCCESS);
    ASSERT_EQ(writeText(*link, "\n", true), VI_SUCCESS);
    ASSERT_EQ(writeText(*link, "*IDN?\n", true), VI_SUCCESS);
    ASSERT_EQ(fake.writeCount(), 4);
    EXPECT_EQ(fake.write(0), std::make_pair(std::string("DIAG:DRIV:LOAD #18"), false));
    EXPECT_EQ(fake.write(1), std::make_pair(std::string("abcdefgh"), false));
    EXPECT_EQ(fake.write(2), std::make_pair(std::string("\n"), true));
    EXPECT_EQ(fake.write(3), std::make_pair(std::string("*IDN?\n"), true));
}

TEST(GpibTransport, ReadStatusesFromTheLibrary) {
    FakeGpib fake;
    fake.addBoard(0, 1);
    fake.addDevice(0, 9, 0);
    GpibTransport transport(FERROWYND_FAKE_GPIB);
    std::unique_ptr<Link> link;
    ASSERT_EQ(transport.open(nameOf("GPIB0::9::0::INSTR"), 0, &link), VI_SUCCESS);

    fake.queueReply(0, 9, 0, "+24\n");
    EXPECT_EQ(readText(*link, 30), std::make_pair(VI_SUCCESS, std::string("+24\n")));

    // Longer than the buffer: the count is reached without END.
    fake.queueReply(0, 9, 0, "QSW11,Q6411B,A.02.01,RAM\n");
    // The reply is 25 characters: a read of 5 ends on the count, and the next read of 100 takes
    // the remaining 20 with END.
    EXPECT_EQ(readText(*link, 5), std::make_pair(VI_SUCCESS_MAX_CNT, std::string("QSW11")));
    EXPECT_EQ(readText(*link, 100), std::make_pair(VI_SUCCESS, std::string(",Q6411B,A.02.01,RAM\n")));

    // The termination character ends the read before EOI.
    fake.queueReply(0, 9, 0, "a;b\n");
    LinkSettings term;
    term.termCharEnabled = true;
    term.termChar = ';';
    // The read stops just after ';', which it keeps. "b\n" waits for a read without the
    // termination character.
    EXPECT_EQ(readText(*link, 30, term), std::make_pair(VI_SUCCESS_TERM_CHAR, std::string("a;")));
    EXPECT_EQ(readText(*link, 30), std::make_pair(VI_SUCCESS, std::string("b\n")));

    // Nothing to read: the library's time-out.
    LinkSettings slow;
    slow.timeoutMs = 20000;
    EXPECT_EQ(readText(*link, 30, slow).first, VI_ERROR_TMO);
    EXPECT_EQ(fake.timeoutOf(0), 14);  // T30s: the first step not shorter than 20 s
}

TEST(GpibTransport, NoListenerAndNoBoard) {
    FakeGpib fake;
    fake.addBoard(0, 1);
    GpibTransport transport(FERROWYND_FAKE_GPIB);
    std::unique_ptr<Link> link;
    // Opening needs no listener; writing to nobody does.
    ASSERT_EQ(transport.open(nameOf("GPIB0::5"), 0, &link), VI_SUCCESS);
    EXPECT_EQ(writeText(*link, "*IDN?\n", true), VI_ERROR_NLISTENERS);
    std::unique_ptr<Link> none;
    // Board 3 was never added; the output link stays empty.
    EXPECT_EQ(transport.open(nameOf("GPIB3::5"), 0, &none), VI_ERROR_RSRC_NFOUND);
    EXPECT_FALSE(none);
    link.reset();
    EXPECT_EQ(fake.onlineCount(), 0);  // closing the link took its descriptor offline
}

TEST(GpibTransport, FindListsEveryBoardsListeners) {
    FakeGpib fake;
    fake.addBoard(0, 1);
    fake.addBoard(1, 0);  // not in charge of its bus until it sends IFC
    fake.addDevice(0, 9, 0);
    fake.addDevice(0, 9, 1);
    fake.addDevice(0, 22, -1);
    fake.addDevice(1, 3, 0);
    GpibTransport transport(FERROWYND_FAKE_GPIB);
    // The names come board by board, in the order the devices were added. A secondary address of
    // -1 gives a name without that field.
    EXPECT_EQ(transport.resources(), (std::vector<std::string>{"GPIB0::9::0::INSTR", "GPIB0::9::1::INSTR",
                                                               "GPIB0::22::INSTR", "GPIB1::3::0::INSTR"}));
    // One IFC in total, which the comment on board 1 ties to that board alone.
    EXPECT_EQ(fake.ifcCount(), 1);
}

TEST(GpibTransport, FindThroughTheBuiltinVisaWithTheAddressWindowsExpression) {
    FakeGpib fake;
    fake.addBoard(0, 1);
    fake.addDevice(0, 9, 0);
    fake.addDevice(0, 9, 10);
    fake.addDevice(0, 22, -1);
    // The built-in VISA layer runs over the GPIB transport with this library.
    auto visa = makeBuiltinVisa(FERROWYND_FAKE_GPIB);
    ViSession rm = 0;
    ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(visa->viFindRsrc(rm, "GPIB[0-9]*::?*::?*::INSTR", &list, &count, desc), VI_SUCCESS);
    EXPECT_EQ(count, 2u);  // GPIB0::22::INSTR has no secondary address
    EXPECT_STREQ(desc, "GPIB0::9::0::INSTR");
    ASSERT_EQ(visa->viFindNext(list, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "GPIB0::9::10::INSTR");
    // After the last name, the list reports nothing further.
    EXPECT_EQ(visa->viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);

    // The found name opens as it is.
    fake.queueReply(0, 9, 0, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    ViSession vi = 0;
    ASSERT_EQ(visa->viOpen(rm, "GPIB0::9::0::INSTR", 0, 0, &vi), VI_SUCCESS);
    ViByte reply[64];
    ViUInt32 got = 0;
    ASSERT_EQ(visa->viRead(vi, reply, sizeof reply, &got), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), got), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_EQ(visa->viClose(rm), VI_SUCCESS);
}

TEST(GpibTransport, MissingOrForeignLibrary) {
    GpibTransport missing("/nonexistent/libgpib.so.0");
    std::unique_ptr<Link> link;
    // A library path that does not exist fails at open, and the transport lists no resources.
    EXPECT_EQ(missing.open(nameOf("GPIB0::9::0"), 0, &link), VI_ERROR_LIBRARY_NFOUND);
    EXPECT_TRUE(missing.resources().empty());
    EXPECT_NE(missing.describe().find("unavailable"), std::string::npos) << missing.describe();

    GpibTransport foreign("libm.so.6");
    // libm loads but lacks the GPIB entry points, and the error names the first one missing.
    EXPECT_FALSE(foreign.load());
    EXPECT_NE(foreign.loadError().find("missing ibdev"), std::string::npos) << foreign.loadError();
}

struct TimeoutCase {
    ViUInt32 ms;
    int code;
};

class GpibTimeoutCode : public testing::TestWithParam<TimeoutCase> {};

TEST_P(GpibTimeoutCode, ShortestStepNotShorter) { EXPECT_EQ(gpibTimeoutCode(GetParam().ms), GetParam().code); }

// Values beyond the longest step clamp to it: 1000000 and 5000000 both give 17. VI_TMO_IMMEDIATE
// and VI_TMO_INFINITE have codes of their own. Each ms value is distinct, so the generated test
// names are unique.
INSTANTIATE_TEST_SUITE_P(Steps, GpibTimeoutCode,
                         testing::Values(TimeoutCase{VI_TMO_IMMEDIATE, 1}, TimeoutCase{1, 5}, TimeoutCase{2, 6},
                                         TimeoutCase{1000, 11}, TimeoutCase{2000, 12}, TimeoutCase{20000, 14},
                                         TimeoutCase{1000000, 17}, TimeoutCase{5000000, 17},
                                         TimeoutCase{VI_TMO_INFINITE, 0}),
                         [](const auto& info) { return "Ms" + std::to_string(info.param.ms); });

}  // namespace
}  // namespace ferrowynd::visa
