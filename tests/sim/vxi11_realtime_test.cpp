// Real time over VXI-11: a call that gets no answer waits its io_timeout, device_abort on the abort
// channel ends such a wait with error 23, and the transcript shows each link's session open and close.
#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"
#include "parked_wait.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/vxi11_server.h"
#include "support/fake_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ferrowynd::sim {
namespace {

using namespace visa;
namespace vx = ferrowynd::vxi11;

// The built-in scenario served on loopback, over the given wait port.
struct Served {
    explicit Served(std::shared_ptr<WaitPort> wait) {
        // The addresses are read before the scenario is moved into makeSimulatedBus; after the
        // move its contents cannot be relied on.
        Scenario scenario = defaultScenario();
        std::vector<ResourceName> names;
        for (const auto& m : scenario.mainframes) names.push_back(*parseResourceName(m.address).name);
        simulated = makeSimulatedBus(std::move(scenario), std::move(wait));
        Vxi11Server::Options options;
        // The resolver is built from the mainframes' resource names, and the server options stay
        // at their defaults.
        server = std::make_unique<Vxi11Server>(simulated.bus, gatewayResolver(names), options);
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
    }
    net::Socket connect(std::uint16_t port) {
        net::Socket s;
        // A failed connect is recorded, but the socket is still returned, so the test goes on and
        // fails at its first call.
        EXPECT_EQ(net::Socket::connect("127.0.0.1", port, net::Deadline::afterMs(5000), s, nullptr), net::IoResult::Ok);
        return s;
    }
    // Waits (bounded) for the server's threads to notice what a client did.
    bool linksDropTo(std::size_t n) {
        // The server drops links on its own threads, so the count is polled for up to five
        // seconds, and the result tells whether it reached n in time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server->linkCount() != n && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return server->linkCount() == n;
    }
    // Keeps only the Open and Close directions of the simulator's transcript, in order, so tests
    // can compare session boundaries and ignore writes and reads.
    std::vector<TranscriptEntry::Dir> sessions() {
        std::vector<TranscriptEntry::Dir> out;
        for (const auto& e : simulated.simulator->transcript().entries())
            if (e.dir == TranscriptEntry::Dir::Open || e.dir == TranscriptEntry::Dir::Close) out.push_back(e.dir);
        return out;
    }

    SimulatedBus simulated;
    std::unique_ptr<Vxi11Server> server;
};

// One call on a channel, and its results (empty when no reply came).
std::vector<std::uint8_t> call(net::Socket& s, std::uint32_t program, std::uint32_t procedure,
                               const xdr::Writer& args) {
    // The transaction id counter is shared by every call made through this helper and starts at
    // 100, so the first call uses 101.
    static std::uint32_t xid = 100;
    xdr::Writer message;
    rpc::encodeCall(message, {++xid, program, vx::kVersion, procedure});
    // The call header and the procedure's arguments form one RPC message, which appendRecord then
    // frames for the stream.
    message.bytes().insert(message.bytes().end(), args.bytes().begin(), args.bytes().end());
    std::vector<std::uint8_t> framed;
    rpc::appendRecord(framed, message.bytes());
    if (s.sendAll(framed, net::Deadline::afterMs(5000)) != net::IoResult::Ok) return {};
    std::vector<std::uint8_t> record;
    // Reply records are taken up to 1 MiB and waited for up to 30 seconds.
    if (rpc::readRecord(s, 1 << 20, net::Deadline::afterMs(30000), record) != rpc::RecordStatus::Ok) return {};
    xdr::Reader in(record);
    rpc::ReplyHeader header;
    // A failed send, a bad frame, or a denied or unsuccessful reply each give an empty result,
    // which the decoders in the helpers below then fail on.
    if (!rpc::decodeReply(in, header) || !header.accepted || header.stat != rpc::AcceptStat::Success) return {};
    // The results are the bytes the header decode left unread, that is, the last in.remaining()
    // bytes of the record.
    return {record.end() - static_cast<std::ptrdiff_t>(in.remaining()), record.end()};
}

vx::CreateLinkResp createLink(net::Socket& s, const std::string& device) {
    xdr::Writer args;
    vx::encode(args, vx::CreateLinkParms{1, false, 0, device});
    const auto results = call(s, vx::kCoreProgram, vx::kCreateLink, args);
    xdr::Reader in(results);
    vx::CreateLinkResp r;
    // The error is preset to -1, so a missing or undecodable reply leaves -1 rather than an unset
    // field, while EXPECT_TRUE records the failed decode.
    r.error = -1;
    EXPECT_TRUE(vx::decode(in, r));
    return r;
}

std::int32_t write(net::Socket& s, std::int32_t lid, const std::string& data, std::uint32_t ioTimeout = 1000) {
    xdr::Writer args;
    // The write carries END and no lock timeout; ioTimeout defaults to one second.
    vx::encode(args, vx::WriteParms{lid, ioTimeout, 0, vx::kFlagEnd, data});
    const auto results = call(s, vx::kCoreProgram, vx::kDeviceWrite, args);
    xdr::Reader in(results);
    vx::WriteResp r;
    r.error = -1;
    EXPECT_TRUE(vx::decode(in, r));
    return r.error;
}

vx::ReadResp read(net::Socket& s, std::int32_t lid, std::uint32_t ioTimeout) {
    xdr::Writer args;
    // Asks for up to 1000 bytes with no lock timeout, flags or term char, and decode accepts data
    // up to the same 1000.
    vx::encode(args, vx::ReadParms{lid, 1000, ioTimeout, 0, 0, 0});
    const auto results = call(s, vx::kCoreProgram, vx::kDeviceRead, args);
    xdr::Reader in(results);
    vx::ReadResp r;
    r.error = -1;
    EXPECT_TRUE(vx::decode(in, r, 1000));
    return r;
}

// Serves procedures whose argument and result are each one 32-bit word, such as destroy_link and
// device_abort: the link id goes in and the error comes back.
std::int32_t word(net::Socket& s, std::uint32_t program, std::uint32_t procedure, std::int32_t value) {
    xdr::Writer args;
    vx::encodeWord(args, value);
    const auto results = call(s, program, procedure, args);
    xdr::Reader in(results);
    std::int32_t error = -1;
    EXPECT_TRUE(vx::decodeWord(in, error));
    return error;
}

TEST(Vxi11RealTime, AReadWithNoReplyWaitsItsIoTimeout) {
    // FakeWait records each wait the simulator asks for, in seconds.
    auto wait = std::make_shared<test::FakeWait>([] { return 0.0; });
    Served s(wait);
    net::Socket core = s.connect(s.server->corePort());
    const std::int32_t lid = createLink(core, "inst0").lid;
    // DLIS? 99 leaves nothing to read, so the following read can only end by its io_timeout.
    ASSERT_EQ(write(core, lid, "VXI:CONF:DLIS? 99\n"), vx::kNoError);
    EXPECT_EQ(read(core, lid, 1234).error, vx::kIoTimeout);
    // The only recorded wait is the read's io_timeout of 1234 ms, expressed as 1.234 seconds.
    EXPECT_EQ(wait->waits(), std::vector<double>{1.234});
}

// The read parks in its wait with an hour's io_timeout; device_abort from another connection ends it.
TEST(Vxi11RealTime, DeviceAbortEndsAWaitingReadWithError23) {
    auto wait = std::make_shared<test::ParkedWait>();
    Served s(wait);
    net::Socket core = s.connect(s.server->corePort());
    const vx::CreateLinkResp link = createLink(core, "inst0");
    ASSERT_EQ(link.error, vx::kNoError);
    ASSERT_EQ(link.abortPort, s.server->abortPort());
    ASSERT_EQ(write(core, link.lid, "VXI:CONF:DLIS? 99\n"), vx::kNoError);

    vx::ReadResp waited;
    // The read runs in its own thread because its call does not return until something ends the
    // wait.
    std::thread reader([&] { waited = read(core, link.lid, 3600000); });
    // Waiting until the read is parked makes sure the abort reaches a call that is already
    // waiting.
    ASSERT_TRUE(wait->waitUntilParked(1));
    net::Socket abort = s.connect(static_cast<std::uint16_t>(link.abortPort));
    // The abort goes over a second connection to the abort port, since the core connection is busy
    // with the parked read.
    EXPECT_EQ(word(abort, vx::kAbortProgram, vx::kDeviceAbort, link.lid), vx::kNoError);
    reader.join();
    EXPECT_EQ(waited.error, vx::kAbort);
    // The one wait asked for was the full hour, 3600000 ms as 3600 s, and the abort cut it short.
    EXPECT_EQ(wait->waits(), std::vector<double>{3600});
    const auto entries = s.simulated.simulator->transcript().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().status, VI_ERROR_ABORT) << "the transcript's read says how it ended";

    // The abort was for that call: the link's next calls go on as usual.
    ASSERT_EQ(write(core, link.lid, "*IDN?\n"), vx::kNoError);
    EXPECT_EQ(read(core, link.lid, 1000).data, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    // A link id the server never issued is refused on the abort channel as well.
    EXPECT_EQ(word(abort, vx::kAbortProgram, vx::kDeviceAbort, link.lid + 100), vx::kInvalidLinkIdentifier);
}

// Stopping the server ends a call that waits on its device, however long its io_timeout.
TEST(Vxi11RealTime, StoppingEndsAWaitingRead) {
    auto wait = std::make_shared<test::ParkedWait>();
    Served s(wait);
    net::Socket core = s.connect(s.server->corePort());
    const std::int32_t lid = createLink(core, "inst0").lid;
    ASSERT_EQ(write(core, lid, "VXI:CONF:DLIS? 99\n"), vx::kNoError);
    std::thread reader([&] {
        xdr::Writer args;
        vx::encode(args, vx::ReadParms{lid, 1000, 3600000, 0, 0, 0});
        call(core, vx::kCoreProgram, vx::kDeviceRead, args);  // no answer: the connection closes
    });
    ASSERT_TRUE(wait->waitUntilParked(1));
    // stop() has to end the parked wait; otherwise the reader's call never returns and join
    // blocks.
    s.server->stop();
    reader.join();
    // Stopping removes every link, including the one whose read was waiting.
    EXPECT_EQ(s.server->linkCount(), 0u);
}

// Every way a link ends closes its session: destroy_link, and a connection that drops.
TEST(Vxi11RealTime, TranscriptShowsEachLinksOpenAndClose) {
    using Dir = TranscriptEntry::Dir;
    Served s(std::make_shared<test::FakeWait>([] { return 0.0; }));
    net::Socket core = s.connect(s.server->corePort());
    const std::int32_t lid = createLink(core, "inst0").lid;
    // Creating a link opens its session at once.
    EXPECT_EQ(s.sessions(), std::vector<Dir>{Dir::Open});
    EXPECT_EQ(word(core, vx::kCoreProgram, vx::kDestroyLink, lid), vx::kNoError);
    EXPECT_EQ(s.sessions(), (std::vector<Dir>{Dir::Open, Dir::Close}));

    s.simulated.simulator->transcript().clear();
    {
        // Two links share one connection under two names; the socket closes at the end of the
        // block without any destroy_link.
        net::Socket gone = s.connect(s.server->corePort());
        ASSERT_GT(createLink(gone, "gpib0,9").lid, 0);
        ASSERT_GT(createLink(gone, "inst0").lid, 0);
    }
    // The server notices the closed connection on its own thread, so the test waits for the link
    // count before it reads the transcript.
    ASSERT_TRUE(s.linksDropTo(0));
    EXPECT_EQ(s.sessions(), (std::vector<Dir>{Dir::Open, Dir::Open, Dir::Close, Dir::Close}));
    // Both names reach the same module, so every entry carries its one address.
    for (const auto& e : s.simulated.simulator->transcript().entries()) EXPECT_EQ(e.address, "GPIB0::9::0::INSTR");
}

}  // namespace
}  // namespace ferrowynd::sim
