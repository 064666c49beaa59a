// The VXI-11 server over the built-in scenario on loopback, and RPC calls written by hand against it:
// what the server's wire tests share.
#pragma once

#include "net/rpc_client.h"
#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/vxi11_server.h"
#include "support/fake_wait.h"
#include "visa/vxi11_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ferrowynd::sim::wire {

namespace vx = ferrowynd::vxi11;

// Shared helpers for the VXI-11 server's wire tests. Served builds the default scenario into a
// simulated bus and starts a Vxi11Server on loopback. Tests then either open links through the
// client transport and talk through query, or open raw sockets and hand-build ONC RPC records with
// sendCall, receiveReply and rawCall. Wire wraps one raw connection whose link is created in its
// constructor, so the Served instance must be started first. Each reply's result bytes are decoded
// per procedure by the caller.
inline constexpr const char* kIdn = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n";  // inst0's, 38 bytes

// Collects mainframe names first, then instrument names, in scenario order; it dereferences each
// parse result unchecked, so every address must parse.
inline std::vector<visa::ResourceName> namesOf(const Scenario& s) {
    std::vector<visa::ResourceName> names;
    for (const auto& m : s.mainframes) names.push_back(*visa::parseResourceName(m.address).name);
    for (const auto& i : s.instruments) names.push_back(*visa::parseResourceName(i.address).name);
    return names;
}

// True once done() holds, looked at until a few seconds have passed: for what the server's threads do
// after a client acted.
inline bool eventually(const std::function<bool()>& done) {
    // The deadline is fixed once at entry, and done() is checked once more after the loop, so a
    // condition that turns true just as time runs out still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return done();
}

// The built-in scenario served on loopback with a portmapper of its own, over the given wait port.
struct Served {
    // The default wait port is a FakeWait built from a function that always returns 0.0.
    explicit Served(Vxi11Server::Options options = {},
                    std::shared_ptr<WaitPort> wait = std::make_shared<test::FakeWait>([] { return 0.0; })) {
        Scenario scenario = defaultScenario();
        // Names are taken before the scenario is moved into the bus, since the moved-from scenario
        // can no longer be read.
        auto names = namesOf(scenario);
        simulated = makeSimulatedBus(std::move(scenario), std::move(wait));
        // Overrides whatever portmapPort the caller passed.
        options.portmapPort = 0;
        server = std::make_unique<Vxi11Server>(simulated.bus, gatewayResolver(names), options);
        std::string error;
        // A failed start is only reported to gtest; construction still completes with an unstarted
        // server.
        EXPECT_TRUE(server->start(&error)) << error;
    }
    std::unique_ptr<visa::Link> open(const std::string& device) {
        visa::Vxi11Transport transport;
        std::unique_ptr<visa::Link> link;
        const std::string text = "TCPIP0::127.0.0.1," + std::to_string(server->corePort()) + "::" + device + "::INSTR";
        // On failure the returned link stays null.
        EXPECT_EQ(transport.open(*visa::parseResourceName(text).name, 0, &link), visa::VI_SUCCESS) << text;
        return link;
    }
    net::Socket connect(std::uint16_t port) {
        net::Socket s;
        // On failure the socket is returned unconnected and the test goes on.
        EXPECT_EQ(net::Socket::connect("127.0.0.1", port, net::Deadline::afterMs(5000), s, nullptr), net::IoResult::Ok);
        return s;
    }
    bool linksDropTo(std::size_t n) {
        // Link teardown happens on the server's threads, so the count is polled until it matches.
        return eventually([&] { return server->linkCount() == n; });
    }

    SimulatedBus simulated;
    std::unique_ptr<Vxi11Server> server;
};

inline std::string query(visa::Link& link, const std::string& command, std::size_t count = 256) {
    visa::LinkSettings settings;
    visa::ViUInt32 n = 0;
    // n is reused: the write's count is overwritten by the read's count, which sizes the returned
    // string.
    if (link.write(std::span(reinterpret_cast<const visa::ViByte*>(command.data()), command.size()), settings, &n) !=
        visa::VI_SUCCESS)
        return "<write failed>";
    std::vector<visa::ViByte> buf(count);
    const visa::ViStatus s = link.read(buf, settings, &n);
    // Any status at or above VI_SUCCESS is kept, so completion codes above success still return
    // the data. The sentinel strings make a failed EXPECT_EQ show which step broke.
    if (s < visa::VI_SUCCESS) return "<read failed>";
    return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

// One RPC call written by hand, and its reply.
struct RawReply {
    // Stays false when no record arrived or the reply header failed to decode.
    bool received = false;
    rpc::ReplyHeader header;
    std::vector<std::uint8_t> results;

    // The first word of the results: the error of most VXI-11 replies.
    std::int32_t error() const {
        xdr::Reader in(results);
        // With empty or short results, -1 is returned.
        std::int32_t e = -1;
        in.i32(e);
        return e;
    }
};

// Sends a call without waiting for its reply.
inline bool sendCall(net::Socket& s, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                     const xdr::Writer& args, std::uint32_t rpcVersion = rpc::kRpcVersion) {
    xdr::Writer call;
    // The call header: xid 77, then message type, RPC version, program, version and procedure,
    // then zero flavor and length for both credential and verifier. Every call uses xid 77, so
    // replies can only be matched by order.
    for (std::uint32_t word : {77u, rpc::kMsgCall, rpcVersion, program, version, procedure, 0u, 0u, 0u, 0u})
        call.u32(word);
    call.bytes().insert(call.bytes().end(), args.bytes().begin(), args.bytes().end());
    std::vector<std::uint8_t> framed;
    // Wraps the call in record marking before sending.
    rpc::appendRecord(framed, call.bytes());
    return s.sendAll(framed, net::Deadline::afterMs(2000)) == net::IoResult::Ok;
}

inline RawReply receiveReply(net::Socket& s, std::uint64_t waitMs = 2000) {
    RawReply r;
    std::vector<std::uint8_t> record;
    // Records are capped at 1 << 20 bytes; on timeout or error, received stays false and results
    // stay empty.
    if (rpc::readRecord(s, 1 << 20, net::Deadline::afterMs(waitMs), record) != rpc::RecordStatus::Ok) return r;
    xdr::Reader in(record);
    r.received = rpc::decodeReply(in, r.header);
    // Results are whatever the header decode left unread. For example, a 40-byte record with 24
    // header bytes consumed copies the last 16. This runs even if the decode failed.
    r.results.assign(record.end() - static_cast<std::ptrdiff_t>(in.remaining()), record.end());
    return r;
}

inline RawReply rawCall(net::Socket& s, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                        const xdr::Writer& args, std::uint32_t rpcVersion = rpc::kRpcVersion) {
    // A failed send returns a default reply with received false.
    if (!sendCall(s, program, version, procedure, args, rpcVersion)) return {};
    return receiveReply(s);
}

inline std::int32_t createLink(net::Socket& s, const std::string& device, bool lock = false) {
    xdr::Writer args;
    vx::encode(args, vx::CreateLinkParms{1, lock, 0, device});
    RawReply r = rawCall(s, vx::kCoreProgram, vx::kVersion, vx::kCreateLink, args);
    xdr::Reader in(r.results);
    vx::CreateLinkResp resp;
    // -1 marks failure, whether from a bad decode or a nonzero error; Wire checks that the id is
    // above 0.
    if (!vx::decode(in, resp) || resp.error != vx::kNoError) return -1;
    return resp.lid;
}

// One link on a connection of its own, driven call by call.
struct Wire {
    // socket is declared before lid, so it is connected by the time createLink runs in the body.
    Wire(Served& s, const std::string& device) : socket(s.connect(s.server->corePort())) {
        lid = createLink(socket, device);
        EXPECT_GT(lid, 0);
    }
    RawReply call(std::uint32_t procedure, const xdr::Writer& args) {
        RawReply r = rawCall(socket, vx::kCoreProgram, vx::kVersion, procedure, args);
        EXPECT_TRUE(r.received);
        return r;
    }
    vx::WriteResp write(const std::string& data, std::uint32_t flags = vx::kFlagEnd, std::uint32_t lockTimeout = 0) {
        xdr::Writer args;
        vx::encode(args, vx::WriteParms{lid, 1000, lockTimeout, flags, data});
        RawReply r = call(vx::kDeviceWrite, args);
        EXPECT_EQ(r.header.stat, rpc::AcceptStat::Success);
        xdr::Reader in(r.results);
        // The -1 error stays if decoding fails.
        vx::WriteResp resp{-1, 0};
        EXPECT_TRUE(vx::decode(in, resp));
        return resp;
    }
    static xdr::Writer readArgs(std::int32_t lid, std::uint32_t count, std::uint32_t flags, std::uint32_t termCharWord,
                                std::uint32_t ioTimeout) {
        xdr::Writer args;
        // The words are written raw, not through an encoder, so a test controls each one, such as
        // termCharWord. The lid is reinterpreted bit for bit.
        for (std::uint32_t word : {static_cast<std::uint32_t>(lid), count, ioTimeout, 0u, flags, termCharWord})
            args.u32(word);
        return args;
    }
    // termCharWord goes on the wire as given, so a test can send it sign-extended.
    vx::ReadResp read(std::uint32_t count, std::uint32_t flags = 0, std::uint32_t termCharWord = 0,
                      std::uint32_t ioTimeout = 50) {
        RawReply r = call(vx::kDeviceRead, readArgs(lid, count, flags, termCharWord, ioTimeout));
        EXPECT_EQ(r.header.stat, rpc::AcceptStat::Success);
        xdr::Reader in(r.results);
        // The -1 defaults remain if decoding fails.
        vx::ReadResp resp{-1, -1, {}};
        EXPECT_TRUE(vx::decode(in, resp, 1 << 20));
        return resp;
    }
    // A read that waits (the link's device has no reply) sent, its reply not waited for.
    void startWaitingRead(std::uint32_t ioTimeout = 0xFFFFFFFF) {
        EXPECT_TRUE(
            sendCall(socket, vx::kCoreProgram, vx::kVersion, vx::kDeviceRead, readArgs(lid, 256, 0, 0, ioTimeout)));
    }
    // read_stb, trigger, clear, remote or local: the error, and the status byte for read_stb.
    std::int32_t generic(std::uint32_t procedure, std::uint32_t flags = 0, std::uint32_t lockTimeout = 0,
                         std::uint8_t* stb = nullptr) {
        xdr::Writer args;
        vx::encode(args, vx::GenericParms{lid, flags, lockTimeout, 1000});
        RawReply r = call(procedure, args);
        xdr::Reader in(r.results);
        std::int32_t error = -1;
        std::uint32_t word = 0;
        in.i32(error);
        // The status byte is set only if stb was given and a second word follows; only its low 8
        // bits are kept.
        if (stb && in.u32(word)) *stb = static_cast<std::uint8_t>(word);
        return error;
    }
    std::uint8_t stb() {
        // 0xFF is left in place when the reply lacks the status word.
        std::uint8_t value = 0xFF;
        EXPECT_EQ(generic(vx::kDeviceReadStb, 0, 0, &value), vx::kNoError);
        return value;
    }
    std::int32_t lock(std::uint32_t flags = 0, std::uint32_t lockTimeout = 0) {
        xdr::Writer args;
        vx::encode(args, vx::LockParms{lid, flags, lockTimeout});
        // The result comes from RawReply::error, so an empty reply reads as -1.
        return call(vx::kDeviceLock, args).error();
    }
    std::int32_t word(std::uint32_t procedure, std::int32_t value) {
        xdr::Writer args;
        // For procedures whose argument is a single int32 word.
        vx::encodeWord(args, value);
        return call(procedure, args).error();
    }

    net::Socket socket;
    // Stays -1 until the constructor's createLink succeeds.
    std::int32_t lid = -1;
};

// device_abort on the abort channel: its error.
inline std::int32_t abortLink(net::Socket& abortChannel, std::int32_t lid) {
    xdr::Writer args;
    vx::encodeWord(args, lid);
    // This goes to the abort program, so the caller supplies a separate socket, not a Wire's core
    // connection.
    return rawCall(abortChannel, vx::kAbortProgram, vx::kVersion, vx::kDeviceAbort, args).error();
}

}  // namespace ferrowynd::sim::wire
