// The VXI-11 server over the simulated mainframes: gateway device names, several clients at once,
// clients that vanish mid-call, the portmapper over TCP and UDP, and RPC errors answered by the book.
#include "sim/vxi11_server.h"
#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "support/fake_wait.h"
#include "visa/vxi11_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ferrowynd::sim {
namespace {

using namespace visa;
namespace vx = ferrowynd::vxi11;

std::vector<ResourceName> namesOf(const Scenario& s) {
    std::vector<ResourceName> names;
    for (const auto& m : s.mainframes) names.push_back(*parseResourceName(m.address).name);
    for (const auto& i : s.instruments) names.push_back(*parseResourceName(i.address).name);
    return names;
}

struct Served {
    Served() {
        Scenario scenario = defaultScenario();
        auto names = namesOf(scenario);
        simulated = makeSimulatedBus(std::move(scenario), std::make_shared<test::FakeWait>([] { return 0.0; }));
        Vxi11Server::Options options;
        options.portmapPort = 0;
        server = std::make_unique<Vxi11Server>(simulated.bus, gatewayResolver(names), options);
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
    }
    std::unique_ptr<Link> open(const std::string& device) {
        Vxi11Transport transport;
        std::unique_ptr<Link> link;
        const std::string text = "TCPIP0::127.0.0.1," + std::to_string(server->corePort()) + "::" + device + "::INSTR";
        EXPECT_EQ(transport.open(*parseResourceName(text).name, 0, &link), VI_SUCCESS) << text;
        return link;
    }
    net::Socket connect(std::uint16_t port) {
        net::Socket s;
        EXPECT_EQ(net::Socket::connect("127.0.0.1", port, net::Deadline::afterMs(5000), s, nullptr), net::IoResult::Ok);
        return s;
    }
    // Waits (bounded) for the server's threads to notice what a client did.
    bool linksDropTo(std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server->linkCount() != n && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return server->linkCount() == n;
    }

    SimulatedBus simulated;
    std::unique_ptr<Vxi11Server> server;
};

std::string query(Link& link, const std::string& command, std::size_t count = 256) {
    LinkSettings settings;
    ViUInt32 n = 0;
    if (link.write(std::span(reinterpret_cast<const ViByte*>(command.data()), command.size()), settings, &n) !=
        VI_SUCCESS)
        return "<write failed>";
    std::vector<ViByte> buf(count);
    const ViStatus s = link.read(buf, settings, &n);
    if (s < VI_SUCCESS) return "<read failed>";
    return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

// One RPC call written by hand, and its reply.
struct RawReply {
    bool received = false;
    rpc::ReplyHeader header;
    std::vector<std::uint8_t> results;
};

RawReply rawCall(net::Socket& s, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                 const xdr::Writer& args, std::uint32_t rpcVersion = rpc::kRpcVersion) {
    xdr::Writer call;
    for (std::uint32_t word : {77u, rpc::kMsgCall, rpcVersion, program, version, procedure, 0u, 0u, 0u, 0u})
        call.u32(word);
    call.bytes().insert(call.bytes().end(), args.bytes().begin(), args.bytes().end());
    std::vector<std::uint8_t> framed;
    rpc::appendRecord(framed, call.bytes());
    RawReply r;
    if (s.sendAll(framed, net::Deadline::afterMs(2000)) != net::IoResult::Ok) return r;
    std::vector<std::uint8_t> record;
    if (rpc::readRecord(s, 1 << 20, net::Deadline::afterMs(2000), record) != rpc::RecordStatus::Ok) return r;
    xdr::Reader in(record);
    r.received = rpc::decodeReply(in, r.header);
    r.results.assign(record.end() - static_cast<std::ptrdiff_t>(in.remaining()), record.end());
    return r;
}

std::int32_t createLink(net::Socket& s, const std::string& device, bool lock = false) {
    xdr::Writer args;
    vx::encode(args, vx::CreateLinkParms{1, lock, 0, device});
    RawReply r = rawCall(s, vx::kCoreProgram, vx::kVersion, vx::kCreateLink, args);
    xdr::Reader in(r.results);
    vx::CreateLinkResp resp;
    if (!vx::decode(in, resp) || resp.error != vx::kNoError) return -1;
    return resp.lid;
}

TEST(Vxi11Server, GatewayNamesReachTheirModules) {
    Served s;
    EXPECT_EQ(query(*s.open("inst0"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_EQ(query(*s.open("gpib0,9"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_EQ(query(*s.open("gpib0,10"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(query(*s.open("inst1"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(query(*s.open("gpib0,9,1"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6411B,0,A.02.01\n");
    EXPECT_EQ(query(*s.open("gpib0,22"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n");
}

TEST(Vxi11Server, SeveralClientsAtTheSameTimeAndOneAfterAnother) {
    Served s;
    struct Client {
        const char* device;
        const char* idn;
    };
    const Client clients[] = {{"inst0", "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n"},
                              {"gpib0,10", "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n"},
                              {"gpib0,9,1", "TESKARN TECHNOLOGIES,Q6411B,0,A.02.01\n"},
                              {"gpib0,22", "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n"}};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (const Client& c : clients)
        threads.emplace_back([&s, &good, c] {
            auto link = s.open(c.device);
            for (int i = 0; link && i < 50; ++i) good += query(*link, "*IDN?\n") == c.idn;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 4 * 50);
    EXPECT_TRUE(s.linksDropTo(0));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(query(*s.open("inst0"), "*IDN?\n"), clients[0].idn);
    EXPECT_TRUE(s.linksDropTo(0));
}

TEST(Vxi11Server, SurvivesClientsThatVanishMidCall) {
    Served s;
    {
        // Half a device_write, then gone.
        net::Socket c = s.connect(s.server->corePort());
        const std::int32_t lid = createLink(c, "inst0");
        ASSERT_GT(lid, 0);
        const std::vector<std::uint8_t> half{0x80, 0, 0, 100, 0, 0, 0, 1, 0, 0};
        c.sendAll(half, net::Deadline::afterMs(1000));
    }
    {
        // A read whose long answer nobody takes: the client closes at once, without reading it.
        net::Socket c = s.connect(s.server->corePort());
        const std::int32_t lid = createLink(c, "inst0");
        ASSERT_GT(lid, 0);
        xdr::Writer w;
        vx::encode(w, vx::WriteParms{lid, 1000, 0, vx::kFlagEnd, "DIAG:DRIV:LIST?\n"});
        ASSERT_TRUE(rawCall(c, vx::kCoreProgram, 1, vx::kDeviceWrite, w).received);
        xdr::Writer r;
        vx::encode(r, vx::ReadParms{lid, 1 << 20, 1000, 0, 0, 0});
        xdr::Writer call;
        rpc::encodeCall(call, {5, vx::kCoreProgram, 1, vx::kDeviceRead});
        call.bytes().insert(call.bytes().end(), r.bytes().begin(), r.bytes().end());
        std::vector<std::uint8_t> framed;
        rpc::appendRecord(framed, call.bytes());
        c.sendAll(framed, net::Deadline::afterMs(1000));
        ::shutdown(c.fd(), SHUT_RDWR);
    }
    EXPECT_TRUE(s.linksDropTo(0));
    EXPECT_EQ(query(*s.open("inst0"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
}

TEST(Vxi11Server, PortmapperAnswersOverTcpAndUdp) {
    Served s;
    std::uint16_t port = 0;
    ASSERT_EQ(
        portmapGetPort("127.0.0.1", s.server->portmapPort(), vx::kCoreProgram, 1, net::Deadline::afterMs(2000), &port),
        VI_SUCCESS);
    EXPECT_EQ(port, s.server->corePort());
    ASSERT_EQ(
        portmapGetPort("127.0.0.1", s.server->portmapPort(), vx::kAbortProgram, 1, net::Deadline::afterMs(2000), &port),
        VI_SUCCESS);
    EXPECT_EQ(port, s.server->abortPort());
    ASSERT_EQ(portmapGetPort("127.0.0.1", s.server->portmapPort(), 100003, 3, net::Deadline::afterMs(2000), &port),
              VI_SUCCESS);
    EXPECT_EQ(port, 0);  // not ours

    // The same question as one UDP datagram.
    net::Socket udp;
    ASSERT_TRUE(net::Socket::bindUdp("127.0.0.1", 0, udp, nullptr));
    xdr::Writer call;
    rpc::encodeCall(call, {99, portmap::kProgram, portmap::kVersion, portmap::kProcGetPort});
    portmap::encode(call, {vx::kCoreProgram, 1, portmap::kProtoTcp, 0});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.server->portmapPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(udp.fd(), call.bytes().data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(call.size()));
    ASSERT_EQ(udp.waitReadable(net::Deadline::afterMs(2000)), net::IoResult::Ok);
    std::uint8_t buf[256];
    const ssize_t n = ::recv(udp.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    xdr::Reader in(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
    rpc::ReplyHeader h;
    ASSERT_TRUE(rpc::decodeReply(in, h));
    EXPECT_EQ(h.xid, 99u);
    std::uint32_t udpPort = 0;
    ASSERT_TRUE(portmap::decodePort(in, udpPort));
    EXPECT_EQ(udpPort, s.server->corePort());
}

TEST(Vxi11Server, RpcErrorsAnsweredByTheBook) {
    Served s;
    net::Socket c = s.connect(s.server->corePort());
    xdr::Writer none;

    RawReply wrongProgram = rawCall(c, 100003, 1, 0, none);
    ASSERT_TRUE(wrongProgram.received);
    EXPECT_EQ(wrongProgram.header.stat, rpc::AcceptStat::ProgUnavail);

    RawReply wrongVersion = rawCall(c, vx::kCoreProgram, 2, vx::kCreateLink, none);
    ASSERT_TRUE(wrongVersion.received);
    EXPECT_EQ(wrongVersion.header.stat, rpc::AcceptStat::ProgMismatch);

    RawReply unknownProc = rawCall(c, vx::kCoreProgram, 1, 99, none);
    ASSERT_TRUE(unknownProc.received);
    EXPECT_EQ(unknownProc.header.stat, rpc::AcceptStat::ProcUnavail);

    RawReply garbage = rawCall(c, vx::kCoreProgram, 1, vx::kCreateLink, none);
    ASSERT_TRUE(garbage.received);
    EXPECT_EQ(garbage.header.stat, rpc::AcceptStat::GarbageArgs);

    RawReply oldRpc = rawCall(c, vx::kCoreProgram, 1, vx::kCreateLink, none, 3);
    ASSERT_TRUE(oldRpc.received);
    EXPECT_FALSE(oldRpc.header.accepted);

    // An unknown link, and a write that claims more data than the server takes.
    xdr::Writer w;
    vx::encode(w, vx::WriteParms{12345, 1000, 0, vx::kFlagEnd, "*IDN?\n"});
    RawReply badLink = rawCall(c, vx::kCoreProgram, 1, vx::kDeviceWrite, w);
    xdr::Reader in(badLink.results);
    vx::WriteResp resp;
    ASSERT_TRUE(vx::decode(in, resp));
    EXPECT_EQ(resp.error, vx::kInvalidLinkIdentifier);

    // After all that the connection still serves.
    EXPECT_GT(createLink(c, "inst0"), 0);
}

TEST(Vxi11Server, ARecordAboveTheBoundEndsTheConnectionOnly) {
    Served s;
    net::Socket c = s.connect(s.server->corePort());
    const std::vector<std::uint8_t> huge{0xFF, 0xFF, 0xFF, 0xFF};
    c.sendAll(huge, net::Deadline::afterMs(1000));
    std::uint8_t byte = 0;
    EXPECT_EQ(c.readExact(&byte, 1, net::Deadline::afterMs(5000)), net::IoResult::Closed);
    EXPECT_EQ(query(*s.open("inst0"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
}

TEST(Vxi11Server, LocksKeepOtherLinksOut) {
    Served s;
    net::Socket a = s.connect(s.server->corePort());
    net::Socket b = s.connect(s.server->corePort());
    const std::int32_t la = createLink(a, "inst0");
    const std::int32_t lb = createLink(b, "gpib0,9");
    ASSERT_GT(la, 0);
    ASSERT_GT(lb, 0);
    auto errorOf = [](const RawReply& r) {
        xdr::Reader in(r.results);
        std::int32_t e = -1;
        in.i32(e);
        return e;
    };
    xdr::Writer lock;
    vx::encode(lock, vx::LockParms{la, 0, 0});
    EXPECT_EQ(errorOf(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceLock, lock)), vx::kNoError);
    xdr::Writer write;
    vx::encode(write, vx::WriteParms{lb, 1000, 0, vx::kFlagEnd, "*IDN?\n"});
    EXPECT_EQ(errorOf(rawCall(b, vx::kCoreProgram, 1, vx::kDeviceWrite, write)), vx::kDeviceLockedByAnotherLink);
    xdr::Writer unlock;
    vx::encodeWord(unlock, la);
    EXPECT_EQ(errorOf(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceUnlock, unlock)), vx::kNoError);
    EXPECT_EQ(errorOf(rawCall(b, vx::kCoreProgram, 1, vx::kDeviceWrite, write)), vx::kNoError);
    // A lock dies with the connection of its link.
    EXPECT_EQ(errorOf(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceLock, lock)), vx::kNoError);
    a.close();
    ASSERT_TRUE(s.linksDropTo(1));
    EXPECT_EQ(errorOf(rawCall(b, vx::kCoreProgram, 1, vx::kDeviceWrite, write)), vx::kNoError);
}

TEST(Vxi11Server, StoppingWakesAWaiterForALock) {
    Served s;
    net::Socket a = s.connect(s.server->corePort());
    net::Socket b = s.connect(s.server->corePort());
    const std::int32_t la = createLink(a, "inst0");
    const std::int32_t lb = createLink(b, "inst0");
    xdr::Writer lock;
    vx::encode(lock, vx::LockParms{la, 0, 0});
    ASSERT_TRUE(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceLock, lock).received);
    // B waits up to ten minutes for the lock; stopping the server must not wait with it.
    std::thread waiter([&] {
        xdr::Writer write;
        vx::encode(write, vx::WriteParms{lb, 1000, 600000, vx::kFlagEnd | vx::kFlagWaitLock, "*IDN?\n"});
        rawCall(b, vx::kCoreProgram, 1, vx::kDeviceWrite, write);
    });
    // The waiter's call has reached the server once its connection thread is blocked; give it the
    // chance by a round trip on A's connection, which the server answers in turn.
    xdr::Writer stb;
    vx::encode(stb, vx::GenericParms{la, 0, 0, 1000});
    rawCall(a, vx::kCoreProgram, 1, vx::kDeviceReadStb, stb);
    const auto start = std::chrono::steady_clock::now();
    s.server->stop();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Vxi11Server, APortInUseIsReported) {
    Served s;
    Vxi11Server::Options options;
    options.corePort = s.server->corePort();
    Vxi11Server second(s.simulated.bus, gatewayResolver({}), options);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("port " + std::to_string(s.server->corePort())), std::string::npos) << error;
}

}  // namespace
}  // namespace ferrowynd::sim
