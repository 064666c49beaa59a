// The VXI-11 server under hostile and heavy use: device_abort ends lock waits too, a client that
// vanishes mid-wait frees its link, lock and slot, full connection tables never keep out a new client
// or the abort channel, and replies and links stay within their limits.
#include "parked_wait.h"
#include "support/serve_process.h"
#include "vxi11_wire.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::sim {
namespace {

using namespace wire;

// A write or a device_lock that waits for another link's lock: its call, sent and not waited for.
struct LockWaitCase {
    const char* label;
    bool lockCall;  // device_lock, else device_write
};

void startLockWait(Wire& w, bool lockCall, std::uint32_t lockTimeout) {
    xdr::Writer args;
    if (lockCall)
        vx::encode(args, vx::LockParms{w.lid, vx::kFlagWaitLock, lockTimeout});
    else
        vx::encode(args, vx::WriteParms{w.lid, 1000, lockTimeout, vx::kFlagEnd | vx::kFlagWaitLock, "*IDN?\n"});
    ASSERT_TRUE(
        sendCall(w.socket, vx::kCoreProgram, vx::kVersion, lockCall ? vx::kDeviceLock : vx::kDeviceWrite, args));
}

class Vxi11AbortedLockWaits : public testing::TestWithParam<LockWaitCase> {};

// device_abort ends a call that waits for a lock with error 23, as it ends one that waits on its device.
TEST_P(Vxi11AbortedLockWaits, EndWithError23) {
    Served s;
    Wire holder(s, "inst0");
    Wire waiter(s, "gpib0,9");  // the same module
    ASSERT_EQ(holder.lock(), vx::kNoError);
    startLockWait(waiter, GetParam().lockCall, 600000);
    ASSERT_TRUE(eventually([&] { return s.server->lockWaitCount() == 1; }));
    net::Socket abort = s.connect(s.server->abortPort());
    EXPECT_EQ(abortLink(abort, waiter.lid), vx::kNoError);
    const RawReply ended = receiveReply(waiter.socket, 5000);
    ASSERT_TRUE(ended.received);
    EXPECT_EQ(ended.error(), vx::kAbort);
    // The abort was for that call only: the next one waits for the lock as usual.
    EXPECT_EQ(holder.word(vx::kDeviceUnlock, holder.lid), vx::kNoError);
    EXPECT_EQ(waiter.lock(vx::kFlagWaitLock, 1000), vx::kNoError);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vxi11AbortedLockWaits,
                         testing::Values(LockWaitCase{"Lock", true}, LockWaitCase{"Write", false}),
                         [](const auto& info) { return std::string(info.param.label); });

class Vxi11VanishedWaiter : public testing::TestWithParam<LockWaitCase> {};

// A client that hangs up while its call waits for ever (on the device, or for a lock) loses its link,
// its lock and its connection slot within a second, not when the wait would end.
TEST_P(Vxi11VanishedWaiter, FreesItsLinkLockAndSlotWithinASecond) {
    auto wait = std::make_shared<test::ParkedWait>();
    Served s({}, wait);
    Wire other(s, "gpib0,9");
    {
        Wire gone(s, "inst0");
        if (GetParam().lockCall) {
            ASSERT_EQ(other.lock(), vx::kNoError);
            startLockWait(gone, false, 0xFFFFFFFF);
            ASSERT_TRUE(eventually([&] { return s.server->lockWaitCount() == 1; }));
        } else {
            ASSERT_EQ(gone.lock(), vx::kNoError);
            ASSERT_EQ(gone.write("VXI:CONF:DLIS? 99\n").error, vx::kNoError);  // no reply
            gone.startWaitingRead(0xFFFFFFFF);
            ASSERT_TRUE(wait->waitUntilParked(1));
        }
    }
    const auto hungUp = std::chrono::steady_clock::now();
    auto withinASecond = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() - hungUp < std::chrono::seconds(1))
            std::this_thread::yield();
        return done();
    };
    EXPECT_TRUE(withinASecond([&] { return s.server->linkCount() == 1 && s.server->coreConnectionCount() == 1; }))
        << s.server->linkCount() << " links, " << s.server->coreConnectionCount() << " connections";
    EXPECT_EQ(s.server->lockWaitCount(), 0u);
    if (!GetParam().lockCall) {
        EXPECT_EQ(other.lock(vx::kFlagWaitLock, 1000), vx::kNoError);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Vxi11VanishedWaiter,
                         testing::Values(LockWaitCase{"OnALock", true}, LockWaitCase{"OnTheDevice", false}),
                         [](const auto& info) { return std::string(info.param.label); });

constexpr const char* kDisplaced = "idle connection closed to make room for a new client";

// A full core table of 64 idle and 64 waiting connections: a new client takes the place of the
// longest-idle one (the transcript says so), and the abort channel still ends every wait.
TEST(Vxi11Slots, IdleAndWaitingConnectionsKeepOutNeitherANewClientNorTheAbortChannel) {
    auto wait = std::make_shared<test::ParkedWait>();
    Served s({}, wait);
    std::vector<std::unique_ptr<Wire>> waiting, idle;
    for (int i = 0; i < 64; ++i) {
        waiting.push_back(std::make_unique<Wire>(s, "inst0"));
        ASSERT_EQ(waiting.back()->write("VXI:CONF:DLIS? 99\n").error, vx::kNoError);
        waiting.back()->startWaitingRead();
    }
    ASSERT_TRUE(wait->waitUntilParked(64));
    for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<Wire>(s, "gpib0,10"));
    ASSERT_EQ(s.server->coreConnectionCount(), 128u);

    Wire fresh(s, "inst0");
    ASSERT_EQ(fresh.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(fresh.read(256).data, kIdn);
    EXPECT_FALSE(
        rawCall(idle.front()->socket, vx::kCoreProgram, vx::kVersion, vx::kDeviceReadStb, xdr::Writer{}).received)
        << "the longest-idle connection made room";
    bool said = false;
    for (const TranscriptEntry& e : s.simulated.simulator->transcript().entries())
        said =
            said || (e.dir == TranscriptEntry::Dir::Close && e.why == kDisplaced && e.address == "GPIB0::10::0::INSTR");
    EXPECT_TRUE(said) << "the transcript says why the link closed";

    net::Socket abort = s.connect(s.server->abortPort());
    for (auto& w : waiting) {
        ASSERT_EQ(abortLink(abort, w->lid), vx::kNoError);
        const RawReply ended = receiveReply(w->socket, 5000);
        ASSERT_TRUE(ended.received);
        EXPECT_EQ(ended.error(), vx::kAbort);
    }
}

// With every slot's call in progress a new client is refused; once a call ends, its connection is idle
// and makes room.
TEST(Vxi11Slots, ANewClientIsRefusedOnlyWhileEverySlotHasACall) {
    auto wait = std::make_shared<test::ParkedWait>();
    Vxi11Server::Options options;
    options.maxCoreConnections = 2;
    Served s(options, wait);
    Wire a(s, "inst0"), b(s, "inst0");
    for (Wire* w : {&a, &b}) {
        ASSERT_EQ(w->write("VXI:CONF:DLIS? 99\n").error, vx::kNoError);
        w->startWaitingRead();
    }
    ASSERT_TRUE(wait->waitUntilParked(2));
    {
        net::Socket refused = s.connect(s.server->corePort());
        EXPECT_EQ(createLink(refused, "inst0"), -1);
    }
    net::Socket abort = s.connect(s.server->abortPort());
    ASSERT_EQ(abortLink(abort, a.lid), vx::kNoError);
    ASSERT_EQ(receiveReply(a.socket, 5000).error(), vx::kAbort);
    Wire fresh(s, "inst0");
    ASSERT_EQ(fresh.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(fresh.read(256).data, kIdn);
    ASSERT_EQ(abortLink(abort, b.lid), vx::kNoError);
    EXPECT_EQ(receiveReply(b.socket, 5000).error(), vx::kAbort) << "the waiting connection was not the one to go";
}

// Replies held by links share one budget: a read whose reply would pass it gets error 9, and memory
// given back makes room again.
TEST(Vxi11Limits, AReplyBeyondTheBudgetGetsError9) {
    Vxi11Server::Options options;
    options.replyBudget = 50;
    Served s(options);
    Wire a(s, "inst0"), b(s, "gpib0,10");
    ASSERT_EQ(a.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(a.read(7).data, "TESKARN");
    EXPECT_EQ(s.server->replyMemory(), 38u);
    ASSERT_EQ(b.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(b.read(256).error, vx::kOutOfResources);
    EXPECT_EQ(s.server->replyMemory(), 38u);
    EXPECT_EQ(a.read(256).data, kIdn + 7);
    EXPECT_EQ(s.server->replyMemory(), 0u);
    ASSERT_EQ(b.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(b.read(256).data, "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(s.server->replyMemory(), 0u);
    // A link that goes gives back what it held.
    ASSERT_EQ(b.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(b.read(1).data, "T");
    EXPECT_EQ(b.word(vx::kDestroyLink, b.lid), vx::kNoError);
    EXPECT_EQ(s.server->replyMemory(), 0u);
}

TEST(Vxi11Limits, ACreateLinkBeyondTheLinkLimitGetsError9) {
    Vxi11Server::Options options;
    options.maxLinks = 3;
    Served s(options);
    Wire a(s, "inst0"), b(s, "inst1");
    ASSERT_GT(createLink(b.socket, "gpib0,22"), 0);
    auto createLinkError = [&](net::Socket& c) {
        xdr::Writer args;
        vx::encode(args, vx::CreateLinkParms{1, false, 0, "inst0"});
        return rawCall(c, vx::kCoreProgram, vx::kVersion, vx::kCreateLink, args).error();
    };
    net::Socket c = s.connect(s.server->corePort());
    EXPECT_EQ(createLinkError(c), vx::kOutOfResources);
    EXPECT_EQ(a.word(vx::kDestroyLink, a.lid), vx::kNoError);
    EXPECT_EQ(createLinkError(c), vx::kNoError);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// ferrowynd-sim serve in an address space of 1 GiB: 960 links (of the 1024 it takes), each holding the
// rest of a reply, cost what their replies hold, and the server answers on.
TEST(Vxi11Limits, NineHundredLinksWithRepliesFitASmallAddressSpace) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
    test::ServeProcess serve(std::string(FERROWYND_EXAMPLES) + "/scenarios/default.yaml", {"--memory-budget", "64"});
    ASSERT_GT(serve.port(), 0);
    const rlimit limit{1u << 30, 1u << 30};
    ASSERT_EQ(::prlimit(serve.pid(), RLIMIT_AS, &limit, nullptr), 0);
    std::vector<net::Socket> connections;
    for (int c = 0; c < 15; ++c) {
        net::Socket& socket = connections.emplace_back();
        ASSERT_EQ(net::Socket::connect("127.0.0.1", static_cast<std::uint16_t>(serve.port()),
                                       net::Deadline::afterMs(5000), socket, nullptr),
                  net::IoResult::Ok);
        for (int l = 0; l < 64; ++l) {
            const std::int32_t lid = createLink(socket, "inst0");
            ASSERT_GT(lid, 0) << "link " << c * 64 + l;
            xdr::Writer write;
            vx::encode(write, vx::WriteParms{lid, 1000, 0, vx::kFlagEnd, "*IDN?\n"});
            ASSERT_EQ(rawCall(socket, vx::kCoreProgram, vx::kVersion, vx::kDeviceWrite, write).error(), vx::kNoError);
            xdr::Writer read;
            vx::encode(read, vx::ReadParms{lid, 1, 1000, 0, 0, 0});
            ASSERT_EQ(rawCall(socket, vx::kCoreProgram, vx::kVersion, vx::kDeviceRead, read).error(), vx::kNoError)
                << "link " << c * 64 + l;
        }
    }
    visa::Vxi11Transport transport;
    std::unique_ptr<visa::Link> link;
    ASSERT_EQ(transport.open(*visa::parseResourceName(serve.resource("inst0")).name, 0, &link), visa::VI_SUCCESS);
    EXPECT_EQ(query(*link, "*IDN?\n"), kIdn);
}

}  // namespace
}  // namespace ferrowynd::sim
