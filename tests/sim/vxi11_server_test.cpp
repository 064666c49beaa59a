// The VXI-11 server over the simulated mainframes: gateway device names, several clients at once,
// clients that vanish mid-call, the portmapper over TCP and UDP, RPC errors answered by the book, links
// that leave each other's device state alone, the status byte and its service requests over the
// interrupt channel.
#include "sim/vxi11_server.h"
#include "sim/vxi11_interrupts.h"
#include "vxi11_wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

namespace ferrowynd::sim {
namespace {

using namespace visa;
using namespace wire;

TEST(Vxi11Server, GatewayNamesReachTheirModules) {
    // inst0 and gpib0,9 answer with the same identity, as do inst1 and gpib0,10, while gpib0,9,1
    // answers as another instrument. Each link is used for one query and then dropped.
    Served s;
    EXPECT_EQ(query(*s.open("inst0"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_EQ(query(*s.open("gpib0,9"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_EQ(query(*s.open("gpib0,10"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(query(*s.open("inst1"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(query(*s.open("gpib0,9,1"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6411B,0,A.02.01\n");
    EXPECT_EQ(query(*s.open("gpib0,22"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n");
    // In any letter case.
    EXPECT_EQ(query(*s.open("INST1"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n");
    EXPECT_EQ(query(*s.open("Gpib0,9,1"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6411B,0,A.02.01\n");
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
    // Each thread counts only replies that match its own module's identity, so any crossed or lost
    // reply leaves good short of 200.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (const Client& c : clients)
        threads.emplace_back([&s, &good, c] {
            auto link = s.open(c.device);
            // A link that failed to open skips the loop, which then also shows up as a shortfall.
            for (int i = 0; link && i < 50; ++i) good += query(*link, "*IDN?\n") == c.idn;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 4 * 50);
    // Each thread's link is destroyed as the thread ends, and the server notices on its own
    // threads, so the count is polled.
    EXPECT_TRUE(s.linksDropTo(0));
    // Twenty links opened and closed one after another must not pile up either.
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
        // This record stops partway through. The socket closes at the end of the block, leaving
        // the server with an incomplete call.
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
        // The read asks for up to 1 MiB of the list reply.
        vx::encode(r, vx::ReadParms{lid, 1 << 20, 1000, 0, 0, 0});
        // The read call is built and framed by hand because it is sent without waiting for its
        // answer.
        xdr::Writer call;
        rpc::encodeCall(call, {5, vx::kCoreProgram, 1, vx::kDeviceRead});
        call.bytes().insert(call.bytes().end(), r.bytes().begin(), r.bytes().end());
        std::vector<std::uint8_t> framed;
        rpc::appendRecord(framed, call.bytes());
        c.sendAll(framed, net::Deadline::afterMs(1000));
        ::shutdown(c.fd(), SHUT_RDWR);
    }
    // Both vanished clients must have lost their links, and a new client must still be served.
    EXPECT_TRUE(s.linksDropTo(0));
    EXPECT_EQ(query(*s.open("inst0"), "*IDN?\n"), "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
}

TEST(Vxi11Server, PortmapperAnswersOverTcpAndUdp) {
    Served s;
    std::uint16_t port = 0;
    // getPort fills port with the port registered for a program and version, or 0 when none is
    // registered.
    auto getPort = [&](std::uint32_t program, std::uint32_t version) {
        return portmap::getPort("127.0.0.1", s.server->portmapPort(), program, version, net::Deadline::afterMs(2000),
                                port)
            .ok();
    };
    ASSERT_TRUE(getPort(vx::kCoreProgram, 1));
    EXPECT_EQ(port, s.server->corePort());
    ASSERT_TRUE(getPort(vx::kAbortProgram, 1));
    EXPECT_EQ(port, s.server->abortPort());
    ASSERT_TRUE(getPort(100003, 3));
    EXPECT_EQ(port, 0);  // not ours

    // The same question as one UDP datagram.
    net::Socket udp;
    // The UDP socket binds an ephemeral loopback port; over UDP the call goes as one datagram with
    // no record mark, unlike the TCP calls.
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
    // The reply echoes the call's xid 99, which is how a UDP client matches it to its question.
    EXPECT_EQ(h.xid, 99u);
    std::uint32_t udpPort = 0;
    ASSERT_TRUE(portmap::decodePort(in, udpPort));
    // Asking for the core program with protocol TCP gives the core port, the same answer as over
    // TCP.
    EXPECT_EQ(udpPort, s.server->corePort());
}

TEST(Vxi11Server, RpcErrorsAnsweredByTheBook) {
    Served s;
    net::Socket c = s.connect(s.server->corePort());
    xdr::Writer none;

    // Each bad call below gets an RPC-level reply and leaves the connection open: an unregistered
    // program, version 2, procedure 99, and create_link with no arguments.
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

    // With 3 as the sixth argument the server denies the call outright, so the reply is not even
    // accepted.
    RawReply oldRpc = rawCall(c, vx::kCoreProgram, 1, vx::kCreateLink, none, 3);
    ASSERT_TRUE(oldRpc.received);
    EXPECT_FALSE(oldRpc.header.accepted);

    // An unknown link, and a write that claims more data than the server takes.
    xdr::Writer w;
    // Link 12345 was never created, so the VXI-11 error reports it, while the RPC reply itself
    // succeeds.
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
    // The record mark announces a length above the server's bound. The server closes only this
    // connection, which the next read sees as Closed, and new clients are still served.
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
    // Two connections use two names of the same module, so one link's lock covers the other.
    const std::int32_t la = createLink(a, "inst0");
    const std::int32_t lb = createLink(b, "gpib0,9");
    ASSERT_GT(la, 0);
    ASSERT_GT(lb, 0);
    // The first word of any of these results is the error, or -1 if the reply held none.
    auto errorOf = [](const RawReply& r) {
        xdr::Reader in(r.results);
        std::int32_t e = -1;
        in.i32(e);
        return e;
    };
    xdr::Writer lock;
    // With no flags and no lock timeout, the lock is either taken at once or refused.
    vx::encode(lock, vx::LockParms{la, 0, 0});
    EXPECT_EQ(errorOf(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceLock, lock)), vx::kNoError);
    xdr::Writer write;
    vx::encode(write, vx::WriteParms{lb, 1000, 0, vx::kFlagEnd, "*IDN?\n"});
    // b's link names the same module, so its write is refused while a holds the lock.
    EXPECT_EQ(errorOf(rawCall(b, vx::kCoreProgram, 1, vx::kDeviceWrite, write)), vx::kDeviceLockedByAnotherLink);
    xdr::Writer unlock;
    vx::encodeWord(unlock, la);
    EXPECT_EQ(errorOf(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceUnlock, unlock)), vx::kNoError);
    EXPECT_EQ(errorOf(rawCall(b, vx::kCoreProgram, 1, vx::kDeviceWrite, write)), vx::kNoError);
    // A lock dies with the connection of its link.
    EXPECT_EQ(errorOf(rawCall(a, vx::kCoreProgram, 1, vx::kDeviceLock, lock)), vx::kNoError);
    // Closing a's connection destroys its link; once only b's link is left, the lock a held is
    // gone too.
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
    // A takes the lock, so B's write, which sets the wait-lock flag, will wait up to 600000 ms for
    // it.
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
    // stop() must wake the waiting write; the 30-second bound is far below the ten minutes the
    // call would otherwise wait.
    s.server->stop();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Vxi11Server, APortInUseIsReported) {
    Served s;
    Vxi11Server::Options options;
    options.corePort = s.server->corePort();
    // A second server asked for the core port the first already holds must fail to start and name
    // that port in its error.
    Vxi11Server second(s.simulated.bus, gatewayResolver({}), options);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("port " + std::to_string(s.server->corePort())), std::string::npos) << error;
}

// Describes one read and what it must return. As the cases bear out, reason is a bitmask: 1 when
// the count was reached, 2 when the term char ended the read, 4 when the reply ended.
struct Piece {
    std::uint32_t count;
    std::uint32_t flags;
    char termChar;
    const char* data;
    std::int32_t reason;
};
struct PiecesCase {
    const char* label;
    std::vector<Piece> reads;  // after "*IDN?", in turn
};

class Vxi11ServerReads : public testing::TestWithParam<PiecesCase> {};

// A reply is handed out in the pieces the reads ask for, each with every reason that holds for it.
TEST_P(Vxi11ServerReads, PiecesAndReasons) {
    Served s;
    Wire w(s, "inst0");
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    for (const Piece& p : GetParam().reads) {
        const vx::ReadResp r = w.read(p.count, p.flags, static_cast<std::uint8_t>(p.termChar));
        EXPECT_EQ(r.error, vx::kNoError);
        EXPECT_EQ(r.data, p.data);
        EXPECT_EQ(r.reason, p.reason) << "reading \"" << p.data << "\"";
    }
    // Nothing is left over.
    EXPECT_EQ(w.read(256).error, vx::kIoTimeout);
}

constexpr std::uint32_t kTc = vx::kFlagTermCharSet;
// The identity reply is 38 bytes. A count of 38 ends with both count and end, 1|4 = 5, and with
// '\n' as term char all three hold, 7. The first comma is byte 21, so a count of 21 with ',' gives
// 1|2 = 3. A count of 0 returns nothing with reason 1, whether a term char is set or not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11ServerReads,
    testing::Values(
        PiecesCase{"Whole", {{256, 0, 0, kIdn, 4}}}, PiecesCase{"CountEndsAtTheEnd", {{38, 0, 0, kIdn, 5}}},
        PiecesCase{"TermCharIsTheLastByte", {{256, kTc, '\n', kIdn, 6}}},
        PiecesCase{"TermCharCountAndEndAtOnce", {{38, kTc, '\n', kIdn, 7}}},
        PiecesCase{"TermCharWithoutTheFlagIsIgnored", {{256, 0, ',', kIdn, 4}}},
        PiecesCase{"TermCharCutsTheRestStays",
                   {{256, kTc, ',', "TESKARN TECHNOLOGIES,", 2},
                    {256, kTc, ',', "Q6706B,", 2},
                    {256, 0, 0, "0,A.08.00\n", 4}}},
        PiecesCase{"TermCharAtTheCount", {{21, kTc, ',', "TESKARN TECHNOLOGIES,", 3}, {256, 0, 0, kIdn + 21, 4}}},
        PiecesCase{"ShortReadsThenTheRest", {{7, 0, 0, "TESKARN", 1}, {1, 0, 0, " ", 1}, {256, 0, 0, kIdn + 8, 4}}},
        PiecesCase{"ZeroByteReadsTakeNothing",
                   {{0, 0, 0, "", 1}, {8, 0, 0, "TESKARN ", 1}, {0, kTc, ',', "", 1}, {256, 0, 0, kIdn + 8, 4}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Vxi11Server, TermCharsAboveSevenBitsAreTakenAsSentByGeneratedClients) {
    Served s;
    Wire w(s, "inst0");
    // Words 0x80 to 0xFF, whether plain or sign-extended to 32 bits, are taken as a term char.
    // None of those bytes occurs in the reply, so each read runs to the reply's end with reason 4.
    for (std::uint32_t word : {0x80u, 0xFFu, 0xFFFFFF80u, 0xFFFFFFC8u, 0xFFFFFFFFu}) {
        ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
        const vx::ReadResp r = w.read(256, kTc, word);
        EXPECT_EQ(r.data, kIdn) << std::hex << word;
        EXPECT_EQ(r.reason, vx::kReasonEnd) << std::hex << word;
    }
    // A word that is no char either way is refused.
    for (std::uint32_t word : {0x100u, 0xFFFFFF7Fu, 0x80000000u}) {
        // None of these is a byte or a sign-extended byte: 0x100 is above a byte, 0xFFFFFF7F has
        // its high bits set over a byte below 0x80, and 0x80000000 fits neither form.
        xdr::Writer args;
        // The read arguments are written word by word (lid, request size 256, io_timeout 50,
        // lock_timeout 0, flags, term char), so the term char goes out as the full 32-bit word.
        for (std::uint32_t v : {static_cast<std::uint32_t>(w.lid), 256u, 50u, 0u, kTc, word}) args.u32(v);
        EXPECT_EQ(w.call(vx::kDeviceRead, args).header.stat, rpc::AcceptStat::GarbageArgs) << std::hex << word;
    }
}

TEST(Vxi11Server, AnEmptyWriteLeavesTheUnreadReply) {
    Served s;
    Wire w(s, "inst0");
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    for (std::uint32_t flags : {0u, vx::kFlagEnd}) {
        // An empty write, with or without END, takes 0 bytes and leaves the reply waiting in the
        // module.
        const vx::WriteResp r = w.write("", flags);
        EXPECT_EQ(r.error, vx::kNoError);
        EXPECT_EQ(r.size, 0u);
    }
    EXPECT_EQ(w.read(7).data, "TESKARN");
    // An empty write also leaves the part of the reply the link already holds.
    EXPECT_EQ(w.write("", vx::kFlagEnd).error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, kIdn + 7);
    // Not a message either: no empty command reached the module.
    for (const TranscriptEntry& e : s.simulated.simulator->transcript().entries())
        if (e.dir == TranscriptEntry::Dir::Write) {
            // No write entry in the transcript is empty, so none of the empty writes reached the
            // module.
            EXPECT_FALSE(e.data.empty());
        }
}

TEST(Vxi11Server, ANewQueryReplacesWhatWasLeftOfTheLastReply) {
    Served s;
    Wire w(s, "inst0");
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(w.read(7).data, "TESKARN");
    // The second query discards the 31 bytes left of the first reply, and the read gets the new
    // reply from its start.
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, kIdn);
}

TEST(Vxi11Server, StatusByteShowsAWaitingReplyAndClearForgetsIt) {
    Served s;
    Wire w(s, "inst0");
    // MAV is bit 4 of the status byte. It is set while a reply waits anywhere, in the module or
    // held by the link.
    constexpr std::uint8_t kMav = 0x10;
    EXPECT_EQ(w.stb() & kMav, 0);
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(w.stb() & kMav, kMav);  // in the module
    EXPECT_EQ(w.read(7).data, "TESKARN");
    EXPECT_EQ(w.stb() & kMav, kMav);  // the rest, held by the link
    EXPECT_EQ(w.read(256).data, kIdn + 7);
    EXPECT_EQ(w.stb() & kMav, 0);

    // Clear with the reply in the module, and with part of it held by the link.
    for (std::uint32_t taken : {0u, 7u}) {
        // With taken at 0 the reply stays in the module. With 7, seven bytes are read and the rest
        // is held by the link, and device_clear must drop both.
        ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
        if (taken) {
            EXPECT_EQ(w.read(taken).data.size(), taken);
        }
        EXPECT_EQ(w.generic(vx::kDeviceClear), vx::kNoError);
        EXPECT_EQ(w.stb() & kMav, 0);
        EXPECT_EQ(w.read(256).error, vx::kIoTimeout);
    }

    // A half-received message is gone too: what follows the clear is a message of its own.
    ASSERT_EQ(w.write("XYZ", 0).error, vx::kNoError);
    // XYZ went without END, so it is an unfinished message. The clear drops it, and *IDN? alone
    // then brings the identity reply.
    EXPECT_EQ(w.generic(vx::kDeviceClear), vx::kNoError);
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, kIdn);
}

struct LockedCall {
    const char* label;
    // Runs one device call on the given link with the given flags and lock_timeout, and returns
    // its VXI-11 error.
    std::function<std::int32_t(Wire&, std::uint32_t flags, std::uint32_t lockTimeout)> run;
};

std::vector<LockedCall> lockedCalls() {
    // Wraps a generic procedure such as read_stb or clear in the LockedCall form.
    auto generic = [](std::uint32_t procedure) {
        return [procedure](Wire& w, std::uint32_t flags, std::uint32_t t) { return w.generic(procedure, flags, t); };
    };
    return {
        {"read_stb", generic(vx::kDeviceReadStb)},
        {"trigger", generic(vx::kDeviceTrigger)},
        {"clear", generic(vx::kDeviceClear)},
        {"remote", generic(vx::kDeviceRemote)},
        {"local", generic(vx::kDeviceLocal)},
        {"write",
         [](Wire& w, std::uint32_t f, std::uint32_t t) { return w.write("*IDN?\n", f | vx::kFlagEnd, t).error; }},
        {"read",
         [](Wire& w, std::uint32_t f, std::uint32_t t) {
             xdr::Writer args;
             // Uses request size 256 and io_timeout 50, with the lock_timeout and flags under
             // test.
             vx::encode(args, vx::ReadParms{w.lid, 256, 50, t, f, 0});
             const RawReply reply = w.call(vx::kDeviceRead, args);
             xdr::Reader in(reply.results);
             vx::ReadResp r;
             return vx::decode(in, r, 1 << 20) ? r.error : -1;
         }},
        {"docmd",
         [](Wire& w, std::uint32_t f, std::uint32_t t) {
             xdr::Writer args;
             vx::encode(args, vx::DocmdParms{w.lid, f, 1000, t, 0x20000, true, 1, "x"});
             const RawReply reply = w.call(vx::kDeviceDoCmd, args);
             xdr::Reader in(reply.results);
             // Only the error word at the front of the reply is read.
             std::int32_t e = -1;
             in.i32(e);
             return e;
         }},
    };
}

TEST(Vxi11Server, EveryDeviceCallHonoursAnotherLinksLock) {
    Served s;
    Wire holder(s, "inst0");
    Wire other(s, "gpib0,9");  // the same module by another name
    xdr::Writer lock;
    vx::encode(lock, vx::LockParms{holder.lid, 0, 0});
    // The holder takes the lock without waiting, and the decoded error must be kNoError before the
    // checks below mean anything.
    const RawReply locked = holder.call(vx::kDeviceLock, lock);
    xdr::Reader lockedIn(locked.results);
    std::int32_t error = -1;
    ASSERT_TRUE(vx::decodeWord(lockedIn, error));
    ASSERT_EQ(error, vx::kNoError);

    // Taking the lock again is refused, also to the link that holds it.
    for (Wire* w : {&holder, &other}) {
        // device_lock on a locked module is refused to both links, the holder included.
        xdr::Writer again;
        vx::encode(again, vx::LockParms{w->lid, 0, 0});
        const RawReply r = w->call(vx::kDeviceLock, again);
        xdr::Reader in(r.results);
        ASSERT_TRUE(vx::decodeWord(in, error));
        EXPECT_EQ(error, vx::kDeviceLockedByAnotherLink);
    }

    // Checks each of the eight calls. Without the wait flag the other link is refused at once. The
    // holder is never refused for the lock, though its call may still fail in other ways, hence
    // EXPECT_NE.
    for (const LockedCall& c : lockedCalls()) {
        // Without the wait flag the call fails at once, whatever lock_timeout says.
        EXPECT_EQ(c.run(other, 0, 600000), vx::kDeviceLockedByAnotherLink) << c.label;
        // The holder's own calls go through.
        EXPECT_NE(c.run(holder, 0, 0), vx::kDeviceLockedByAnotherLink) << c.label;
    }
    // With the flag the call waits lock_timeout for the lock, then fails.
    const auto start = std::chrono::steady_clock::now();
    // With the wait flag and a 150 ms lock_timeout, the clear waits the full time before it is
    // refused, so at least 150 ms pass.
    EXPECT_EQ(other.generic(vx::kDeviceClear, vx::kFlagWaitLock, 150), vx::kDeviceLockedByAnotherLink);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

class Vxi11ServerLongWrites : public testing::TestWithParam<std::size_t> {};

// A write above the maxRecvSize the link announced is a parameter error, whether the call is a little
// or far above it; the connection serves on.
TEST_P(Vxi11ServerLongWrites, AreParameterErrors) {
    Vxi11Server::Options options;
    // A new link announces maxRecvSize 4096, and each case's data is at least one byte longer than
    // that.
    options.maxRecvSize = 4096;
    Served s(options);
    Wire w(s, "inst0");
    // Sizes of 4097, 6096 and 3 MiB all get a parameter error with 0 bytes taken, and the link
    // still serves afterwards.
    const vx::WriteResp r = w.write(std::string(GetParam(), 'A'));
    EXPECT_EQ(r.error, vx::kParameterError);
    EXPECT_EQ(r.size, 0u);
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, kIdn);
    // Exactly the size announced is taken.
    EXPECT_EQ(w.write("*IDN?" + std::string(4090, ' ') + "\n").error, vx::kNoError);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Vxi11ServerLongWrites, testing::Values(4097, 4096 + 2000, 3 * 1024 * 1024));

// Calls cut in small fragments, several of them in one send, and one whose mark comes apart from its
// body, are each answered in turn.
TEST(Vxi11Server, CallsInFragmentsAndBackToBack) {
    Served s;
    Wire w(s, "inst0");
    // Builds one framed call for the given xid and procedure, cut into fragments of at most the
    // given size.
    auto framed = [&](std::uint32_t xid, std::uint32_t procedure, const xdr::Writer& args, std::size_t fragment) {
        xdr::Writer call;
        rpc::encodeCall(call, {xid, vx::kCoreProgram, vx::kVersion, procedure});
        call.bytes().insert(call.bytes().end(), args.bytes().begin(), args.bytes().end());
        std::vector<std::uint8_t> out;
        rpc::appendRecord(out, call.bytes(), fragment);
        return out;
    };
    xdr::Writer write, read;
    vx::encode(write, vx::WriteParms{w.lid, 1000, 0, vx::kFlagEnd, "*IDN?\n"});
    vx::encode(read, vx::ReadParms{w.lid, 256, 1000, 0, 0, 0});
    // The write goes in 5-byte fragments and the read in 3-byte fragments, both in one send, so
    // the server must find the record boundary inside one buffer.
    std::vector<std::uint8_t> both = framed(1, vx::kDeviceWrite, write, 5);
    const std::vector<std::uint8_t> second = framed(2, vx::kDeviceRead, read, 3);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_EQ(w.socket.sendAll(both, net::Deadline::afterMs(2000)), net::IoResult::Ok);
    // A fragment size of 1 MiB keeps the third call in one fragment, so its first 4 bytes are its
    // whole record mark, which is sent apart from the body.
    const std::vector<std::uint8_t> third = framed(3, vx::kDeviceWrite, write, 1 << 20);
    ASSERT_EQ(w.socket.sendAll(std::span(third).first(4), net::Deadline::afterMs(2000)), net::IoResult::Ok);
    ASSERT_EQ(w.socket.sendAll(std::span(third).subspan(4), net::Deadline::afterMs(2000)), net::IoResult::Ok);

    // Replies come back in the order 1, 2, 3. The read, xid 2, returns the reply to the write
    // before it, and the third call is another write.
    for (std::uint32_t xid : {1u, 2u, 3u}) {
        std::vector<std::uint8_t> record;
        ASSERT_EQ(rpc::readRecord(w.socket, 1 << 20, net::Deadline::afterMs(2000), record), rpc::RecordStatus::Ok);
        xdr::Reader in(record);
        rpc::ReplyHeader h;
        ASSERT_TRUE(rpc::decodeReply(in, h));
        EXPECT_EQ(h.xid, xid);
        EXPECT_EQ(h.stat, rpc::AcceptStat::Success);
        if (xid == 2) {
            vx::ReadResp r;
            ASSERT_TRUE(vx::decode(in, r, 1 << 20));
            EXPECT_EQ(r.data, kIdn);
        } else {
            vx::WriteResp r;
            ASSERT_TRUE(vx::decode(in, r));
            EXPECT_EQ(r.error, vx::kNoError);
        }
    }
}

TEST(Vxi11Server, PortmapperDumpListsEveryMapping) {
    Served s;
    net::Socket c = s.connect(s.server->portmapPort());
    RawReply r = rawCall(c, portmap::kProgram, portmap::kVersion, portmap::kProcDump, xdr::Writer{});
    ASSERT_TRUE(r.received);
    ASSERT_EQ(r.header.stat, rpc::AcceptStat::Success);
    xdr::Reader in(r.results);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> got;
    bool more = false;
    // Each entry is preceded by a true flag, and the list ends with false. A failed read of the
    // flag also ends the loop, and atEnd then checks that nothing follows.
    while (in.boolean(more) && more) {
        std::uint32_t program = 0, version = 0, protocol = 0, port = 0;
        ASSERT_TRUE(in.u32(program) && in.u32(version) && in.u32(protocol) && in.u32(port));
        got.emplace_back(program, version, protocol, port);
    }
    EXPECT_TRUE(in.atEnd());
    const std::uint32_t pm = s.server->portmapPort();
    // There are four mappings in this order: the portmapper on TCP and on UDP at one port, then
    // the core and abort programs over TCP.
    decltype(got) want{{portmap::kProgram, 2, portmap::kProtoTcp, pm},
                       {portmap::kProgram, 2, portmap::kProtoUdp, pm},
                       {vx::kCoreProgram, 1, portmap::kProtoTcp, s.server->corePort()},
                       {vx::kAbortProgram, 1, portmap::kProtoTcp, s.server->abortPort()}};
    EXPECT_EQ(got, want);
}

TEST(Vxi11Server, EveryProgramAnswersItsNullProcedure) {
    Served s;
    for (const auto& [port, program] :
         {std::pair{s.server->corePort(), vx::kCoreProgram}, std::pair{s.server->abortPort(), vx::kAbortProgram}}) {
        net::Socket c = s.connect(port);
        // Procedure 0 with no arguments succeeds with empty results on both programs, while one
        // extra word makes the same call garbage arguments.
        const RawReply null = rawCall(c, program, vx::kVersion, 0, xdr::Writer{});
        ASSERT_TRUE(null.received) << program;
        EXPECT_EQ(null.header.stat, rpc::AcceptStat::Success) << program;
        EXPECT_TRUE(null.results.empty()) << program;
        xdr::Writer extra;
        extra.u32(1);
        EXPECT_EQ(rawCall(c, program, vx::kVersion, 0, extra).header.stat, rpc::AcceptStat::GarbageArgs) << program;
    }
}

struct OtherLinkCase {
    const char* label;
    const char* device;  // the name the second link uses for the same module
    bool halfMessage;    // the first link has sent part of a message, else a whole query
};

class Vxi11ServerCreateLink : public testing::TestWithParam<OtherLinkCase> {};

// A new link leaves the device as it was: the reply and the half-received message of another link stay.
TEST_P(Vxi11ServerCreateLink, LeavesTheDeviceStateAlone) {
    Served s;
    Wire first(s, "inst0");
    // The first link holds the module's lock, yet create_link for the same module still succeeds
    // and must leave the device untouched.
    ASSERT_EQ(first.lock(), vx::kNoError);
    // Sends either "*ID" without END, which is half a message, or the whole query with END.
    ASSERT_EQ(first.write(GetParam().halfMessage ? "*ID" : "*IDN?\n", GetParam().halfMessage ? 0 : vx::kFlagEnd).error,
              vx::kNoError);
    net::Socket second = s.connect(s.server->corePort());
    ASSERT_GT(createLink(second, GetParam().device), 0);
    if (GetParam().halfMessage) {
        // These bytes complete "*ID" into *IDN? only if creating the other link left the half
        // message alone.
        ASSERT_EQ(first.write("N?\n").error, vx::kNoError);
    }
    const vx::ReadResp r = first.read(256);
    EXPECT_EQ(r.error, vx::kNoError);
    EXPECT_EQ(r.data, kIdn);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vxi11ServerCreateLink,
                         testing::Values(OtherLinkCase{"ReplyInst0", "inst0", false},
                                         OtherLinkCase{"ReplyGpibName", "gpib0,9,0", false},
                                         OtherLinkCase{"HalfMessageInst0", "inst0", true},
                                         OtherLinkCase{"HalfMessageGpibName", "gpib0,9,0", true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct LineEndCase {
    const char* label;
    const char* device;
    const char* command;
    const char* reply;
};

class Vxi11ServerLineEnds : public testing::TestWithParam<LineEndCase> {};

// Some VISA libraries end every write with CR LF: every simulated device takes that as it takes LF.
TEST_P(Vxi11ServerLineEnds, EveryDeviceAnswers) {
    Served s;
    // Each case's command must bring the same reply with LF, CR LF or no line end; the plain
    // instrument also takes the command in lower case.
    Wire w(s, GetParam().device);
    ASSERT_EQ(w.write(GetParam().command).error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, GetParam().reply);
}

constexpr const char* kPlainIdn = "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n";
INSTANTIATE_TEST_SUITE_P(Cases, Vxi11ServerLineEnds,
                         testing::Values(LineEndCase{"ModuleLf", "inst0", "*IDN?\n", kIdn},
                                         LineEndCase{"ModuleCrLf", "inst0", "*IDN?\r\n", kIdn},
                                         LineEndCase{"ModuleNone", "inst0", "*IDN?", kIdn},
                                         LineEndCase{"ModuleQueryCrLf", "inst0", "VXI:CONF:DNUM?\r\n", "9\n"},
                                         LineEndCase{"PlainLf", "gpib0,22", "*IDN?\n", kPlainIdn},
                                         LineEndCase{"PlainCrLf", "gpib0,22", "*idn?\r\n", kPlainIdn},
                                         LineEndCase{"PlainNone", "gpib0,22", "*IDN?", kPlainIdn}),
                         [](const auto& info) { return std::string(info.param.label); });

// The module's status byte: MAV while a reply waits (in the module or held by the link), RQS once MAV
// meets the *SRE mask, until a serial poll reads it or *CLS.
TEST(Vxi11Server, StatusByteRequestsServiceWhereItMeetsTheEnableMask) {
    Served s;
    Wire w(s, "inst0");
    Wire other(s, "gpib0,9");  // the same module
    // *SRE 16 sets the enable mask to MAV alone.
    ASSERT_EQ(w.write("*SRE 16\n").error, vx::kNoError);
    ASSERT_EQ(w.write("*SRE?\n").error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, "16\n");
    // Reading the *SRE? reply took MAV away, but the request it raised stays until a poll. 0x40 is
    // RQS alone, and this poll clears it.
    EXPECT_EQ(w.stb(), 0x40) << "that reply requested service, and went";
    EXPECT_EQ(w.stb(), 0);

    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    // 0x50 is MAV 0x10 plus RQS 0x40.
    EXPECT_EQ(other.stb(), 0x50) << "MAV and RQS, to any link of the module";
    EXPECT_EQ(w.stb(), 0x10) << "the poll ended the request";
    EXPECT_EQ(w.read(7).data, "TESKARN");
    EXPECT_EQ(w.stb(), 0x10) << "the rest is held by the link";
    EXPECT_EQ(w.read(256).data, kIdn + 7);
    EXPECT_EQ(w.stb(), 0);

    // *CLS ends a request nobody polled; *STB? answers the summary with MSS, not RQS.
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    ASSERT_EQ(w.write("*CLS\n").error, vx::kNoError);
    // After *CLS following a query, the status byte is 0: neither the request nor MAV remains.
    EXPECT_EQ(w.stb(), 0);
    ASSERT_EQ(w.write("*STB?\n").error, vx::kNoError);
    // The *STB? reply is 0, since the summary had no bits set when the query was taken.
    EXPECT_EQ(w.read(256).data, "0\n");

    // Bit 6 of the mask is not a summary bit; a mask out of range changes nothing.
    for (const char* command : {"*SRE 255\n", "*SRE 256\n", "*SRE -1\n", "*SRE\n"})
        ASSERT_EQ(w.write(command).error, vx::kNoError);
    // 255 keeps every bit but bit 6, so 255 - 64 = 191. 256, -1 and a missing value leave the mask
    // unchanged, so *SRE? answers 191.
    ASSERT_EQ(w.write("*SRE?\n").error, vx::kNoError);
    EXPECT_EQ(w.read(256).data, "191\n");
    // A plain instrument has MAV, and no mask to request service with.
    Wire plain(s, "gpib0,22");
    ASSERT_EQ(plain.write("*IDN?\n").error, vx::kNoError);
    // MAV shows with no RQS beside it.
    EXPECT_EQ(plain.stb(), 0x10);
}

// A client's interrupt service as a test sees it: the device_intr_srq calls it receives, by handle.
class InterruptService {
public:
    InterruptService() {
        // Listens on an ephemeral loopback port, which the test passes to create_intr_chan.
        EXPECT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, listener_, nullptr));
        thread_ = std::thread([this] {
            net::Socket peer;
            // Only one client connection is taken, within five seconds; without one the thread
            // ends.
            if (listener_.accept(peer, net::Deadline::afterMs(5000)) != net::IoResult::Ok) return;
            {
                std::lock_guard lock(mutex_);
                // The peer's descriptor is published under the mutex so the destructor can shut it
                // down, which ends the readRecord below that otherwise waits with no deadline.
                peerFd_ = peer.fd();
            }
            for (std::vector<std::uint8_t> record;
                 rpc::readRecord(peer, 4096, net::Deadline::never(), record) == rpc::RecordStatus::Ok;) {
                xdr::Reader in(record);
                rpc::CallHeader h;
                std::string handle;
                // Each record must be a call with one opaque handle of at most 40 bytes and
                // nothing after it; anything else is skipped and not recorded.
                if (rpc::decodeCall(in, h) != rpc::CallDecode::Ok || !in.opaque(handle, 40) || !in.atEnd()) continue;
                std::lock_guard lock(mutex_);
                // Records each call as program/version/procedure, then the handle, which is the
                // form the tests compare against.
                calls_.push_back(std::to_string(h.program) + "/" + std::to_string(h.version) + "/" +
                                 std::to_string(h.procedure) + " " + handle);
                changed_.notify_all();
            }
        });
    }
    // Shutting down the peer ends the reading loop, and shutting down the listener ends an accept
    // still waiting, so join returns in either state.
    ~InterruptService() {
        {
            std::lock_guard lock(mutex_);
            if (peerFd_ >= 0) ::shutdown(peerFd_, SHUT_RDWR);
        }
        listener_.shutdown();
        thread_.join();
    }
    std::uint16_t port() const { return listener_.localPort(); }
    // The calls received, once there are n of them (or a few seconds have passed).
    std::vector<std::string> callsOnceThere(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Returns whatever has arrived after at most five seconds, even if fewer than n, so a
        // missing call shows as a failed comparison rather than a hang.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= n; });
        return calls_;
    }

private:
    net::Socket listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int peerFd_ = -1;
    std::vector<std::string> calls_;
};

std::int32_t createIntrChan(Wire& w, std::uint32_t host, std::uint16_t port, std::uint32_t family = 0) {
    xdr::Writer args;
    // Sends the callback's host, port, program, version and family, and returns the VXI-11 error
    // word of create_intr_chan.
    vx::encode(args, vx::RemoteFunc{host, port, kInterruptProgram, kInterruptVersion, family});
    return w.call(vx::kCreateIntrChan, args).error();
}

std::int32_t enableSrq(Wire& w, std::int32_t lid, bool enable, const std::string& handle) {
    xdr::Writer args;
    // Turns service requests on or off for a link, with the handle they will carry.
    vx::encode(args, vx::EnableSrqParms{lid, enable, handle});
    return w.call(vx::kDeviceEnableSrq, args).error();
}

constexpr std::uint32_t kLoopback = 0x7F000001;

// A device that requests service calls device_intr_srq, with the link's handle, on the interrupt
// channel of each client that enabled it; a poll then ends the request, so the next query makes another.
TEST(Vxi11Server, ServiceRequestsComeOverTheInterruptChannel) {
    Served s;
    Wire w(s, "inst0");
    InterruptService service;
    // A second create_intr_chan on the same connection is refused while one channel exists.
    ASSERT_EQ(createIntrChan(w, kLoopback, service.port()), vx::kNoError);
    EXPECT_EQ(createIntrChan(w, kLoopback, service.port()), vx::kChannelAlreadyEstablished);
    ASSERT_EQ(enableSrq(w, w.lid, true, "srq-handle"), vx::kNoError);
    EXPECT_EQ(enableSrq(w, w.lid + 100, true, "x"), vx::kInvalidLinkIdentifier);

    ASSERT_EQ(w.write("*SRE 16\n").error, vx::kNoError);
    // The reply to *IDN? sets MAV, which meets mask 16 and raises a request, so the service
    // receives one device_intr_srq call carrying the link's handle.
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    const std::string call = "395185/1/30 srq-handle";
    EXPECT_EQ(service.callsOnceThere(1), std::vector<std::string>{call});
    // The poll sees MAV and RQS and ends the request.
    EXPECT_EQ(w.stb(), 0x50);
    EXPECT_EQ(w.read(256).data, kIdn);
    // With the previous request ended by the poll, the next query raises a second call.
    ASSERT_EQ(w.write("*IDN?\n").error, vx::kNoError);
    EXPECT_EQ(service.callsOnceThere(2), (std::vector<std::string>{call, call}));

    EXPECT_EQ(w.call(vx::kDestroyIntrChan, xdr::Writer{}).error(), vx::kNoError);
    // A second destroy finds no channel.
    EXPECT_EQ(w.call(vx::kDestroyIntrChan, xdr::Writer{}).error(), vx::kChannelNotEstablished);

    // The channel goes back to the client's own address only, and to a service that is there.
    EXPECT_EQ(createIntrChan(w, kLoopback + 1, service.port()), vx::kParameterError);
    // The listener is closed at the end of the block, leaving a port with nothing listening on it.
    std::uint16_t gone = 0;
    {
        net::Socket listener;
        ASSERT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, listener, nullptr));
        gone = listener.localPort();
    }
    // create_intr_chan to that port fails, and the server reports that the channel could not be
    // made.
    EXPECT_EQ(createIntrChan(w, kLoopback, gone), vx::kChannelNotEstablished);
}

}  // namespace
}  // namespace ferrowynd::sim
