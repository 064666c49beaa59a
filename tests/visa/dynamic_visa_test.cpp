// The installed-library backend, loaded from a fake VISA library through the same path the program uses.
#include "visa/dynamic_visa.h"

#include "core/os.h"
#include "core/visa_status.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace ferrowynd::visa {
namespace {

// Whether the library is in this process, asked without loading it.
bool isLoaded(const std::string& path) {
#ifdef _WIN32
    // GetModuleHandleA expects backslashes in a path, so forward slashes are converted first.
    std::string windowsPath = path;
    for (char& c : windowsPath)
        if (c == '/') c = '\\';
    return GetModuleHandleA(windowsPath.c_str()) != nullptr;
#else
    // RTLD_NOLOAD returns a handle only if the library is already in the process, and that raises
    // its reference count. The dlclose undoes the increase, so checking does not keep the library
    // loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
#endif
}

// The fake library's own controls, reached as a test would reach any library.
struct FakeControls {
    // A second handle to the fake, separate from the adapter's. Tests can therefore drive the fake
    // while the adapter uses its own handle, and can drop this one to see whether the adapter
    // still holds the library.
    os::SharedLibrary library;
    void (*reset)() = nullptr;
    void (*addResource)(const char*) = nullptr;
    void (*queueRead)(ViStatus, const char*, ViUInt32) = nullptr;
    void (*failNext)(const char*, ViStatus) = nullptr;
    const char* (*log)() = nullptr;
    ViUInt32 (*openCount)() = nullptr;

    // A failed ASSERT returns only from bind, not from SetUp, so SetUp goes on binding the rest;
    // the test is still marked failed.
    template <typename Fn>
    void bind(const char* name, Fn* out) {
        ASSERT_TRUE(library.bind(name, out)) << name;
    }
};

// Splits the fake's log on newlines. The newline characters themselves are dropped.
std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class DynamicVisaTest : public ::testing::Test {
protected:
    // The fake's recorded state is reset before the adapter is loaded, so logs and open counts
    // start empty.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(fake.library.load(FAKE_VISA_PATH, &why)) << why;
        fake.bind("fakeVisaReset", &fake.reset);
        fake.bind("fakeVisaAddResource", &fake.addResource);
        fake.bind("fakeVisaQueueRead", &fake.queueRead);
        fake.bind("fakeVisaFailNext", &fake.failNext);
        fake.bind("fakeVisaLog", &fake.log);
        fake.bind("fakeVisaOpenCount", &fake.openCount);
        fake.reset();

        DynamicVisaLoad load = loadVisaLibrary(FAKE_VISA_PATH);
        ASSERT_NE(load.visa, nullptr);
        // tried lists only the paths that failed, so a first-try success leaves it empty.
        EXPECT_TRUE(load.tried.empty());
        visa = std::move(load.visa);
    }
    // The adapter is released first, then the test's own handle, by assigning an empty
    // SharedLibrary.
    void TearDown() override {
        visa.reset();
        fake.library = os::SharedLibrary();
    }

    // An open resource manager and an instrument session on GPIB0::9::0::INSTR.
    void openInstrument() {
        // The fake opens only resources added to it. An unknown name gets VI_ERROR_RSRC_NFOUND, as
        // the status test shows.
        fake.addResource("GPIB0::9::0::INSTR");
        ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(visa->viOpen(rm, "GPIB0::9::0::INSTR", VI_NO_LOCK, 0, &vi), VI_SUCCESS);
    }

    std::vector<std::string> log() { return lines(fake.log()); }

    FakeControls fake;
    std::unique_ptr<VisaApi> visa;
    ViSession rm = 0;
    ViSession vi = 0;
};

TEST_F(DynamicVisaTest, DescribesItselfByTheLibraryPath) { EXPECT_EQ(visa->describe(), FAKE_VISA_PATH); }

TEST_F(DynamicVisaTest, OpenPassesEveryArgumentInItsPlace) {
    fake.addResource("GPIB0::9::0::INSTR");
    ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    // 0x1000, 0x2000 and 0x3000 are the session numbers the fake hands out. They are checked so
    // the log lines below can name them.
    EXPECT_EQ(rm, 0x1000u);
    // Distinct values for mode and time-out, so a swap would show in the log.
    ASSERT_EQ(visa->viOpen(rm, "GPIB0::9::0::INSTR", 4, 1234, &vi), VI_SUCCESS);
    EXPECT_EQ(vi, 0x2000u);
    EXPECT_EQ(visa->viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "viOpenDefaultRM() = 0x1000",
                         "viOpen(0x1000, GPIB0::9::0::INSTR, mode 4, timeout 1234)",
                         "  = 0x2000",
                         "viSetAttribute(0x2000, VI_ATTR_TMO_VALUE, 20000)",
                     }));
}

TEST_F(DynamicVisaTest, LibraryStatusesComeBackUnchanged) {
    fake.addResource("GPIB0::9::0::INSTR");
    ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(visa->viOpen(rm, "GPIB0::5::0::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(visa->viOpen(rm, "GPIB0::9::0::INSTR", 3, 0, &vi), VI_ERROR_INV_ACC_MODE);
    // An instrument call given the manager's session is refused by the library, not by us.
    EXPECT_EQ(visa->viSetAttribute(rm, VI_ATTR_TMO_VALUE, 20000), VI_ERROR_INV_OBJECT);
    // failNext makes only the next call of that name fail, with the given status.
    fake.failNext("viOpenDefaultRM", VI_ERROR_SYSTEM_ERROR);
    ViSession other = 0;
    EXPECT_EQ(visa->viOpenDefaultRM(&other), VI_ERROR_SYSTEM_ERROR);
}

TEST_F(DynamicVisaTest, EndFollowsTheAttributeWriteByWrite) {
    openInstrument();
    ViUInt32 written = 0;
    // The count is passed separately from the string, so a count shorter than the text can be
    // tested.
    auto write = [&](const std::string& bytes, ViUInt32 count) {
        return visa->viWrite(vi, reinterpret_cast<const ViByte*>(bytes.data()), count, &written);
    };
    // One message over three writes: END only on the last, as the attribute says before each.
    ASSERT_EQ(visa->viSetAttribute(vi, VI_ATTR_SEND_END_EN, 0), VI_SUCCESS);
    ASSERT_EQ(write("#14ab", 5), VI_SUCCESS);
    EXPECT_EQ(written, 5u);
    ASSERT_EQ(write(std::string("\0\xFF", 2), 2), VI_SUCCESS);
    ASSERT_EQ(visa->viSetAttribute(vi, VI_ATTR_SEND_END_EN, 1), VI_SUCCESS);
    // Only count bytes leave, however long the text.
    ASSERT_EQ(write("cd\nTAIL", 3), VI_SUCCESS);
    EXPECT_EQ(written, 3u);
    // A state the attribute cannot take reaches the library whole and is refused there.
    EXPECT_EQ(visa->viSetAttribute(vi, VI_ATTR_SEND_END_EN, 2), VI_ERROR_NSUP_ATTR_STATE);

    std::vector<std::string> l = log();
    // openInstrument wrote three log lines (open of the manager, open of the instrument, and its
    // result line), so at least three are needed before l.begin() + 3 is taken.
    ASSERT_GE(l.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(l.begin() + 3, l.end()), (std::vector<std::string>{
                                                                    "viSetAttribute(0x2000, VI_ATTR_SEND_END_EN, 0)",
                                                                    "viWrite(0x2000, \"#14ab\", 5, no END)",
                                                                    "viWrite(0x2000, \"\\x00\\xFF\", 2, no END)",
                                                                    "viSetAttribute(0x2000, VI_ATTR_SEND_END_EN, 1)",
                                                                    "viWrite(0x2000, \"cd\\n\", 3, END)",
                                                                    "viSetAttribute(0x2000, VI_ATTR_SEND_END_EN, 2)",
                                                                }));
}

// Unlike the built-in backend, the rest of a reply cut by the count is handed over with the next
// read.
TEST_F(DynamicVisaTest, ReadsReportEndTermCharCountAndTimeOut) {
    openInstrument();
    ASSERT_EQ(visa->viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    fake.queueRead(VI_SUCCESS, "+1\n", 3);
    fake.queueRead(VI_SUCCESS_TERM_CHAR, "A.08\n", 5);
    fake.queueRead(VI_SUCCESS, "0123456789\n", 11);
    fake.queueRead(VI_ERROR_IO, "pa", 2);

    struct Expect {
        ViUInt32 count;
        ViStatus status;
        std::string bytes;
    };
    const Expect expected[] = {
        {100, VI_SUCCESS, "+1\n"},       {100, VI_SUCCESS_TERM_CHAR, "A.08\n"},
        {4, VI_SUCCESS_MAX_CNT, "0123"},  // the count runs out first
        {100, VI_SUCCESS, "456789\n"},    // and the rest comes with the next read
        {100, VI_ERROR_IO, "pa"},         // bytes that came before an error are still handed over
        {100, VI_ERROR_TMO, ""},
    };
    for (const Expect& e : expected) {
        // The extra byte at index count is a sentinel that any write past the count would
        // overwrite.
        std::vector<ViByte> buf(e.count + 1, '#');
        // 99 is preset so the timed-out read is shown to set the count to 0.
        ViUInt32 got = 99;
        EXPECT_EQ(visa->viRead(vi, buf.data(), e.count, &got), e.status) << e.bytes;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), got), e.bytes);
        EXPECT_EQ(buf[e.count], '#') << "wrote past the count";
    }
    // The last log line shows the 20000 ms timeout set through the attribute reached the library.
    EXPECT_EQ(log().back(), "viRead(0x2000, 100) times out after 20000 ms");
}

TEST_F(DynamicVisaTest, FindListComesInOrderThenEnds) {
    for (const char* r : {"GPIB0::9::0::INSTR", "GPIB0::9::10::INSTR", "GPIB1::3::0::INSTR"}) fake.addResource(r);
    ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[500] = {};
    ASSERT_EQ(visa->viFindRsrc(rm, "GPIB[0-9]*::?*::?*::INSTR", &list, &count, desc), VI_SUCCESS);
    // The find list gets its own session number from the fake, which viClose later closes like any
    // session.
    EXPECT_EQ(list, 0x3000u);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(desc, "GPIB0::9::0::INSTR");
    ASSERT_EQ(visa->viFindNext(list, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "GPIB0::9::10::INSTR");
    ASSERT_EQ(visa->viFindNext(list, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "GPIB1::3::0::INSTR");
    EXPECT_EQ(visa->viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(log()[1], "viFindRsrc(0x1000, GPIB[0-9]*::?*::?*::INSTR)");

    EXPECT_EQ(visa->viClose(list), VI_SUCCESS);
    EXPECT_EQ(visa->viClose(rm), VI_SUCCESS);
    EXPECT_EQ(fake.openCount(), 0u);
}

// No resources were added, so any expression matches nothing. The count and description are still
// cleared.
TEST_F(DynamicVisaTest, EmptySearchFindsNothing) {
    ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[500] = "old";
    EXPECT_EQ(visa->viFindRsrc(rm, "GPIB?*INSTR", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(desc, "");
}

TEST_F(DynamicVisaTest, StatusDescriptionAndClose) {
    openInstrument();
    char desc[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(visa->viStatusDesc(vi, VI_ERROR_TMO, desc), VI_SUCCESS);
    // The text comes from the fake, not from a table in the adapter, which shows the library's own
    // viStatusDesc is called.
    EXPECT_STREQ(desc, "fake: VI_ERROR_TMO on session 0x2000");
    fake.failNext("viStatusDesc", VI_ERROR_INV_OBJECT);
    EXPECT_EQ(visa->viStatusDesc(vi, VI_ERROR_TMO, desc), VI_ERROR_INV_OBJECT);

    // The fake counts both the manager session and the instrument session as open.
    EXPECT_EQ(fake.openCount(), 2u);
    EXPECT_EQ(visa->viClose(rm), VI_SUCCESS);  // takes the instrument session with it
    EXPECT_EQ(fake.openCount(), 0u);
    // Closing the manager also closed the instrument session, so closing it again is refused.
    EXPECT_EQ(visa->viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_GE(visa->viClose(VI_NULL), VI_SUCCESS);
}

// The test's own handle is dropped first, so any remaining load is the adapter's. After
// visa.reset() the library is gone; TearDown then resets an empty pointer.
TEST_F(DynamicVisaTest, LibraryStaysLoadedUntilTheAdapterGoes) {
    fake.library = os::SharedLibrary();
    EXPECT_TRUE(isLoaded(FAKE_VISA_PATH)) << "the adapter let go of its library";
    visa.reset();
    EXPECT_FALSE(isLoaded(FAKE_VISA_PATH)) << "the adapter did not unload its library";
}

// ---- Libraries that cannot serve ----

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// On Windows only the path prefix and a non-empty reason are checked; elsewhere the exact message
// is compared.
TEST(DynamicVisaLoad, MissingFileNamesThePathAndWhy) {
    const std::string path = "/nonexistent/folder/libvisa.so";
    DynamicVisaLoad load = loadVisaLibrary(path);
    EXPECT_EQ(load.visa, nullptr);
    ASSERT_EQ(load.tried.size(), 1u);
#ifdef _WIN32
    EXPECT_TRUE(startsWith(load.tried[0], path + ": ")) << load.tried[0];
    EXPECT_GT(load.tried[0].size(), path.size() + 2) << "no reason given";
#else
    EXPECT_EQ(load.tried[0], path + ": cannot open shared object file: No such file or directory");
#endif
}

TEST(DynamicVisaLoad, FileThatIsNoLibraryIsRefused) {
    DynamicVisaLoad load = loadVisaLibrary(NOT_A_LIBRARY_PATH);
    EXPECT_EQ(load.visa, nullptr);
    ASSERT_EQ(load.tried.size(), 1u);
    const std::string prefix = std::string(NOT_A_LIBRARY_PATH) + ": ";
    EXPECT_TRUE(startsWith(load.tried[0], prefix)) << load.tried[0];
    EXPECT_GT(load.tried[0].size(), prefix.size()) << "no reason given";
}

// The missing function is named in the message, and the library is unloaded again rather than left
// in the process.
TEST(DynamicVisaLoad, LibraryWithoutOneFunctionIsRefusedByName) {
    DynamicVisaLoad load = loadVisaLibrary(FAKE_VISA_WITHOUT_FIND_NEXT_PATH);
    EXPECT_EQ(load.visa, nullptr);
    ASSERT_EQ(load.tried.size(), 1u);
    EXPECT_EQ(load.tried[0], std::string(FAKE_VISA_WITHOUT_FIND_NEXT_PATH) +
                                 ": has no function viFindNext; not a usable VISA library");
    EXPECT_FALSE(isLoaded(FAKE_VISA_WITHOUT_FIND_NEXT_PATH)) << "something of it stays loaded";
}

// viStatusDesc only words a status: a library without it serves, and our own table words the status.
TEST(DynamicVisaLoad, LibraryWithoutStatusDescServesWithOurOwnWords) {
    // When the library lacks viStatusDesc, statusDescription gives the text. An unknown code gets
    // the warning, and a null buffer is refused with VI_ERROR_INV_PARAMETER.
    DynamicVisaLoad load = loadVisaLibrary(FAKE_VISA_WITHOUT_STATUS_DESC_PATH);
    ASSERT_NE(load.visa, nullptr) << (load.tried.empty() ? "" : load.tried[0]);
    EXPECT_TRUE(load.tried.empty());
    ViSession rm = 0;
    ASSERT_EQ(load.visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    char desc[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(load.visa->viStatusDesc(rm, VI_ERROR_TMO, desc), VI_SUCCESS);
    EXPECT_EQ(desc, statusDescription(VI_ERROR_TMO));
    EXPECT_EQ(load.visa->viStatusDesc(rm, 0x7FFF1234, desc), VI_WARN_UNKNOWN_STATUS);
    EXPECT_EQ(load.visa->viStatusDesc(rm, VI_ERROR_TMO, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(load.visa->viClose(rm), VI_SUCCESS);
}

// The missing path and the library without viFindNext fail in turn, and the third path serves.
// tried holds the two failures in the order they were tried.
TEST(DynamicVisaLoad, FirstNameThatServesWinsAndEarlierFailuresAreListed) {
    const std::string missing = "/nonexistent/libvisa.so";
    DynamicVisaLoad load = loadFirstVisaLibrary({missing, FAKE_VISA_WITHOUT_FIND_NEXT_PATH, FAKE_VISA_PATH});
    ASSERT_NE(load.visa, nullptr);
    EXPECT_EQ(load.visa->describe(), FAKE_VISA_PATH);
    ASSERT_EQ(load.tried.size(), 2u);
    EXPECT_TRUE(startsWith(load.tried[0], missing + ": ")) << load.tried[0];
    EXPECT_TRUE(startsWith(load.tried[1], std::string(FAKE_VISA_WITHOUT_FIND_NEXT_PATH) + ": has no function"))
        << load.tried[1];
}

TEST(DynamicVisaLoad, DefaultNamesAreTriedInOrder) {
    const std::vector<std::string> names = defaultVisaLibraryNames();
#ifdef _WIN32
    EXPECT_EQ(names, (std::vector<std::string>{"visa64.dll", "visa32.dll"}));
#else
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "libvisa.so");
#endif
    // An empty path makes the loader try the default names. If one of them loads on this machine
    // the test is skipped, since the failure list can then not be checked.
    DynamicVisaLoad load = loadVisaLibrary("");
    if (load.visa) GTEST_SKIP() << "a VISA library is installed here: " << load.visa->describe();
    ASSERT_EQ(load.tried.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(startsWith(load.tried[i], names[i] + ": ")) << load.tried[i];
}

}  // namespace
}  // namespace ferrowynd::visa
