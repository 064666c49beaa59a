// The VXI-11 client against our server on loopback (END per write, read statuses, portmapper and
// host,port forms) and against hostile peers that must cost no more than the time-out.
#include "visa/vxi11_client.h"
#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"
#include "sim/vxi11_server.h"
#include "support/scripted_device.h"
#include "visa/builtin_transports.h"
#include "visa/virtual_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace ferrowynd::visa {
namespace {

using test::ScriptedDevice;

// A parse failure is recorded without stopping the test, and a default ResourceName is returned so
// the caller can go on.
ResourceName nameOf(const std::string& text) {
    ResourceParse p = parseResourceName(text);
    EXPECT_TRUE(p.name) << p.error;
    return p.name.value_or(ResourceName{});
}

// A scripted device at GPIB0::9::0 behind our VXI-11 server on loopback.
struct Gateway {
    // The server resolves gateway device names to the single device at GPIB0::9::0::INSTR.
    // maxRecvSize is the most the server takes per write call, which is why a 1024-byte limit
    // splits writes. portmapPort is set only when portmapper is true.
    explicit Gateway(std::uint32_t maxRecvSize = 1024 * 1024, bool portmapper = true) {
        bus->attach("GPIB0::9::0::INSTR", device);
        sim::Vxi11Server::Options options;
        options.maxRecvSize = maxRecvSize;
        if (portmapper) options.portmapPort = 0;
        server = std::make_unique<sim::Vxi11Server>(bus, sim::gatewayResolver({nameOf("GPIB0::9::0::INSTR")}), options);
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
    }
    // The host,port form names the core channel's port directly, so opening it needs no portmapper
    // lookup.
    std::string direct(const std::string& device = "inst0") const {
        return "TCPIP0::127.0.0.1," + std::to_string(server->corePort()) + "::" + device + "::INSTR";
    }
    // The transport is given the server's portmapper port so that plain "TCPIP0::host::..." names
    // can look up the core channel there.
    std::unique_ptr<Link> open(const std::string& resource, ViStatus expect = VI_SUCCESS) {
        Vxi11Transport::Options options;
        options.portmapPort = server->portmapPort();
        Vxi11Transport transport(options);
        std::unique_ptr<Link> link;
        EXPECT_EQ(transport.open(nameOf(resource), 0, &link), expect) << resource;
        return link;
    }

    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>();
    std::unique_ptr<sim::Vxi11Server> server;
};

// END is chosen per call, so a message can be sent as several writes with END only on the last.
ViStatus writeText(Link& link, std::string_view text, bool end, ViUInt32* written = nullptr) {
    LinkSettings settings;
    settings.sendEnd = end;
    ViUInt32 count = 0;
    const ViStatus s =
        link.write(std::span(reinterpret_cast<const ViByte*>(text.data()), text.size()), settings, &count);
    if (written) *written = count;
    return s;
}

std::pair<ViStatus, std::string> readText(Link& link, std::size_t count, LinkSettings settings = {}) {
    std::vector<ViByte> buf(count);
    ViUInt32 got = 0;
    const ViStatus s = link.read(buf, settings, &got);
    return {s, std::string(reinterpret_cast<const char*>(buf.data()), got)};
}

// The plain form carries no port, so the link is found through the portmapper; connects shows the
// device was reached exactly once.
TEST(Vxi11Client, FindsTheCoreChannelThroughThePortmapper) {
    Gateway gw;
    gw.device->answer("*IDN?\n", "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    auto link = gw.open("TCPIP0::127.0.0.1::inst0::INSTR");
    ASSERT_TRUE(link);
    ASSERT_EQ(writeText(*link, "*IDN?\n", true), VI_SUCCESS);
    EXPECT_EQ(readText(*link, 256), std::make_pair(VI_SUCCESS, std::string("TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n")));
    EXPECT_EQ(gw.device->connects, 1);
}

TEST(Vxi11Client, HostPortFormNeedsNoPortmapper) {
    Gateway gw(1024 * 1024, false);
    gw.device->answer("*IDN?", "Q6706B");
    // inst0 and both gateway spellings reach the same device through the one server.
    for (const char* device : {"inst0", "gpib0,9", "gpib0,9,0"}) {
        auto link = gw.open(gw.direct(device));
        ASSERT_TRUE(link) << device;
        ASSERT_EQ(writeText(*link, "*IDN?", true), VI_SUCCESS);
        EXPECT_EQ(readText(*link, 64).second, "Q6706B") << device;
    }
    // Without a portmapper the plain form cannot find the core channel.
    EXPECT_EQ(gw.server->portmapPort(), 0);
}

// Device names the resolver does not know, and a port with no listener, all fail to open. A server
// linkCount of 0 shows no failed open left a link behind.
TEST(Vxi11Client, UnknownDevicesAndHostsAreNotFound) {
    Gateway gw;
    gw.open(gw.direct("gpib0,10"), VI_ERROR_RSRC_NFOUND);
    gw.open(gw.direct("gpib1,9"), VI_ERROR_RSRC_NFOUND);
    gw.open(gw.direct("inst1"), VI_ERROR_RSRC_NFOUND);
    net::Socket unused;
    ASSERT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, unused, nullptr));
    // This port was free a moment ago and is now closed, so a connect to it is refused.
    const std::uint16_t closedPort = unused.localPort();
    unused.close();
    gw.open("TCPIP0::127.0.0.1," + std::to_string(closedPort) + "::INSTR", VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(gw.server->linkCount(), 0u);
}

TEST(Vxi11Client, EndGoesWithTheLastWriteOfAMessageOnly) {
    Gateway gw;
    auto link = gw.open(gw.direct());
    ASSERT_TRUE(link);
    ASSERT_EQ(writeText(*link, "DIAG:DRIV:LOAD ", false), VI_SUCCESS);
    ASSERT_EQ(writeText(*link, "#14abcd", false), VI_SUCCESS);
    ASSERT_EQ(writeText(*link, "\n", true), VI_SUCCESS);
    // Each client write arrives as its own device write: three calls, with END only on the third,
    // which the device joins into one message.
    ASSERT_EQ(gw.device->writes.size(), 3u);
    EXPECT_FALSE(gw.device->writes[0].end);
    EXPECT_FALSE(gw.device->writes[1].end);
    EXPECT_TRUE(gw.device->writes[2].end);
    EXPECT_EQ(gw.device->messages, std::vector<std::string>{"DIAG:DRIV:LOAD #14abcd\n"});
}

// With a 1024-byte limit, 2500 bytes go out as 1024 + 1024 + 452, and only the last piece carries
// END.
TEST(Vxi11Client, AWriteLargerThanTheDeviceTakesIsSplitWithEndOnItsLastPiece) {
    Gateway gw(1024);
    auto link = gw.open(gw.direct());
    ASSERT_TRUE(link);
    std::string data(2500, 'x');
    // The bytes count 0 to 255 and repeat, so pieces that were reordered or dropped would change
    // the joined message.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    ViUInt32 written = 0;
    ASSERT_EQ(writeText(*link, data, true, &written), VI_SUCCESS);
    EXPECT_EQ(written, 2500u);
    ASSERT_EQ(gw.device->writes.size(), 3u);
    EXPECT_EQ(gw.device->writes[0].bytes.size(), 1024u);
    EXPECT_FALSE(gw.device->writes[0].end);
    EXPECT_FALSE(gw.device->writes[1].end);
    EXPECT_TRUE(gw.device->writes[2].end);
    EXPECT_EQ(gw.device->messages.at(0), data);

    // Without END no piece carries it.
    ASSERT_EQ(writeText(*link, data, false), VI_SUCCESS);
    // Indices from 3 on are the pieces of the second, END-less write.
    for (std::size_t i = 3; i < gw.device->writes.size(); ++i) EXPECT_FALSE(gw.device->writes[i].end);
}

// deviceStatus is what the scripted device reports with its reply; expected and data are what the
// client's read must return.
struct ReadCase {
    const char* label;
    ViStatus deviceStatus;
    const char* reply;
    std::size_t count;
    ViStatus expected;
    const char* data;
};

// EndOnTheLastByte fills the 4-byte count exactly, yet END makes it VI_SUCCESS rather than
// VI_SUCCESS_MAX_CNT. Time-out and device error come back with no data.
constexpr ReadCase kReads[] = {
    {"EndInsideTheBuffer", VI_SUCCESS, "+24\n", 30, VI_SUCCESS, "+24\n"},
    {"EndOnTheLastByte", VI_SUCCESS, "+24\n", 4, VI_SUCCESS, "+24\n"},
    {"CountReached", VI_SUCCESS_MAX_CNT, "DRIVERS,", 8, VI_SUCCESS_MAX_CNT, "DRIVERS,"},
    {"TermChar", VI_SUCCESS_TERM_CHAR, "abc;", 30, VI_SUCCESS_TERM_CHAR, "abc;"},
    {"Timeout", VI_ERROR_TMO, "", 30, VI_ERROR_TMO, ""},
    {"DeviceError", VI_ERROR_IO, "", 30, VI_ERROR_IO, ""},
};

class Vxi11ClientRead : public testing::TestWithParam<ReadCase> {};

TEST_P(Vxi11ClientRead, DeviceStatusBecomesTheSameVisaStatus) {
    Gateway gw;
    auto link = gw.open(gw.direct());
    ASSERT_TRUE(link);
    const ReadCase& c = GetParam();
    gw.device->queueReply(c.reply, c.deviceStatus);
    EXPECT_EQ(readText(*link, c.count), std::make_pair(c.expected, std::string(c.data)));
}

INSTANTIATE_TEST_SUITE_P(Statuses, Vxi11ClientRead, testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.label); });

// The whole VISA path: session attributes set the time-out and END, and viWrite and viRead pass
// through the VXI-11 link.
TEST(Vxi11Client, ThroughTheBuiltinVisa) {
    Gateway gw;
    gw.device->answer("VXI:CONF:DNUM?\n", "+3\n");
    auto visa = makeBuiltinVisa("/nonexistent/libgpib.so.0");
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(visa->viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(visa->viOpen(rm, gw.direct().c_str(), 0, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(visa->viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    ASSERT_EQ(visa->viSetAttribute(vi, VI_ATTR_SEND_END_EN, 1), VI_SUCCESS);
    const std::string command = "VXI:CONF:DNUM?\n";
    ViUInt32 count = 0;
    // 15 is the length of "VXI:CONF:DNUM?\n".
    ASSERT_EQ(visa->viWrite(vi, reinterpret_cast<const ViByte*>(command.data()), 15, &count), VI_SUCCESS);
    EXPECT_EQ(count, 15u);
    ViByte reply[30] = {};
    ASSERT_EQ(visa->viRead(vi, reply, 30, &count), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), count), "+3\n");
    // The open session holds exactly one link on the server.
    EXPECT_EQ(gw.server->linkCount(), 1u);
    EXPECT_EQ(visa->viClose(rm), VI_SUCCESS);
    EXPECT_EQ(visa->openSessionCount(), 0u);
    // Closing the session destroyed the link on the server before it returned.
    EXPECT_EQ(gw.server->linkCount(), 0u);
}

// A peer that answers create_link properly and then misbehaves on the next call as told.
class HostilePeer {
public:
    using Act = std::function<void(net::Socket&, std::uint32_t xid)>;
    // The listener picks a free port, and the thread starts at once to serve the one connection
    // the test will make.
    explicit HostilePeer(Act act) : act_(std::move(act)) {
        EXPECT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, listener_, nullptr));
        thread_ = std::thread([this] { run(); });
    }
    // done_ ends the hold loop in run within about 20 ms, so the join cannot hang on a stalled
    // connection.
    ~HostilePeer() {
        done_ = true;
        thread_.join();
    }
    std::string resource() const { return "TCPIP0::127.0.0.1," + std::to_string(listener_.localPort()) + "::INSTR"; }

    // Builds an accepted RPC reply for xid with the given status, appends the optional body, and
    // frames it as one record.
    static std::vector<std::uint8_t> reply(std::uint32_t xid, const std::function<void(xdr::Writer&)>& body,
                                           rpc::AcceptStat stat = rpc::AcceptStat::Success) {
        xdr::Writer w;
        rpc::encodeAcceptedReply(w, xid, stat);
        if (body) body(w);
        std::vector<std::uint8_t> framed;
        rpc::appendRecord(framed, w.bytes());
        return framed;
    }

private:
    // Returns 0 when no whole record arrives within 5 s; the call header's decode result is not
    // checked.
    static std::uint32_t nextXid(net::Socket& s) {
        std::vector<std::uint8_t> call;
        if (rpc::readRecord(s, 1 << 20, net::Deadline::afterMs(5000), call) != rpc::RecordStatus::Ok) return 0;
        xdr::Reader r(call);
        rpc::CallHeader h;
        rpc::decodeCall(r, h);
        return h.xid;
    }
    // Only one connection is served. create_link gets a proper reply, so the open succeeds; the
    // next call's xid goes to act_, which decides what the client sees.
    void run() {
        net::Socket s;
        if (listener_.accept(s, net::Deadline::afterMs(5000)) != net::IoResult::Ok) return;
        const std::uint32_t createXid = nextXid(s);
        s.sendAll(reply(createXid,
                        [](xdr::Writer& w) {
                            vxi11::encode(w, vxi11::CreateLinkResp{0, 1, 0, 1024});
                        }),
                  net::Deadline::afterMs(1000));
        const std::uint32_t xid = nextXid(s);
        act_(s, xid);
        // Hold the connection open (a stalled peer) until the test is over or the client has gone.
        while (!done_ && s.valid()) {
            std::uint8_t byte = 0;
            // A 20 ms poll lets the loop notice done_ soon; any byte read is discarded.
            const net::IoResult r = s.readExact(&byte, 1, net::Deadline::afterMs(20));
            if (r == net::IoResult::Closed || r == net::IoResult::Error) break;
        }
    }

    Act act_;
    net::Socket listener_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

struct HostileCase {
    const char* label;
    HostilePeer::Act act;
    ViStatus expected;
};

// Each case is a reply to the client's first read, with the status that read must end in.
std::vector<HostileCase> hostileCases() {
    auto send = [](std::vector<std::uint8_t> bytes) {
        return [bytes](net::Socket& s, std::uint32_t) { s.sendAll(bytes, net::Deadline::afterMs(1000)); };
    };
    return {
        {"Silent", [](net::Socket&, std::uint32_t) {}, VI_ERROR_TMO},
        {"StopsMidRecord", send({0x80, 0, 0, 40, 1, 2, 3}), VI_ERROR_TMO},
        {"OversizedLength", send({0xFF, 0xFF, 0xFF, 0xFF}), VI_ERROR_IO},
        {"HugeOpaqueLength",
         [](net::Socket& s, std::uint32_t xid) {
             s.sendAll(HostilePeer::reply(xid,
                                          [](xdr::Writer& w) {
                                              // The body follows the read response order of error,
                                              // reason and data length, then claims 0x7FFFFFF0
                                              // bytes of data that never come.
                                              w.u32(0);
                                              w.u32(4);
                                              w.u32(0x7FFFFFF0);
                                          }),
                       net::Deadline::afterMs(1000));
         },
         VI_ERROR_IO},
        {"MoreDataThanAskedFor",
         [](net::Socket& s, std::uint32_t xid) {
             s.sendAll(HostilePeer::reply(xid,
                                          [](xdr::Writer& w) {
                                              // 64 bytes of data answer a read that asked for 16.
                                              vxi11::encode(w, vxi11::ReadResp{0, 4, std::string(64, 'x')});
                                          }),
                       net::Deadline::afterMs(1000));
         },
         VI_ERROR_IO},
        {"WrongProgram",
         [](net::Socket& s, std::uint32_t xid) {
             s.sendAll(HostilePeer::reply(xid, nullptr, rpc::AcceptStat::ProgUnavail), net::Deadline::afterMs(1000));
         },
         VI_ERROR_IO},
        {"Garbage", send({0x80, 0, 0, 8, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'}), VI_ERROR_IO},
        {"TruncatedThenGone",
         [](net::Socket& s, std::uint32_t) {
             // Part of a record followed by a close, so the stream ends mid-record.
             s.sendAll(std::vector<std::uint8_t>{0x80, 0, 0, 40, 1, 2}, net::Deadline::afterMs(1000));
             s.close();
         },
         VI_ERROR_CONN_LOST},
        {"Vanishes", [](net::Socket& s, std::uint32_t) { s.close(); }, VI_ERROR_CONN_LOST},
    };
}

class Vxi11ClientHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Vxi11ClientHostile, CleanErrorWithinTheTimeout) {
    HostilePeer peer(GetParam().act);
    Vxi11Transport transport;
    std::unique_ptr<Link> link;
    ASSERT_EQ(transport.open(nameOf(peer.resource()), 0, &link), VI_SUCCESS);
    LinkSettings settings;
    settings.timeoutMs = 200;
    const auto start = std::chrono::steady_clock::now();
    // The read asks for 16 bytes with a 200 ms time-out; every case must return no data.
    const auto [status, data] = readText(*link, 16, settings);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, GetParam().expected);
    EXPECT_TRUE(data.empty());
    // The time-out plus the network's allowance, and a wide margin for a loaded machine: never a hang.
    EXPECT_LT(elapsed, std::chrono::milliseconds(200 + 500 + 3000));
    // A link whose stream is out of step refuses further calls at once.
    if (status != VI_ERROR_TMO || std::string(GetParam().label) != "Silent") {
        const auto again = readText(*link, 16, settings);
        EXPECT_LT(again.first, VI_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, Vxi11ClientHostile, testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Vxi11Client, ALateReplyIsDroppedAfterATimeout) {
    // The peer answers the timed-out read late, then answers the next call: the client must not take
    // the late answer for the new one.
    HostilePeer peer([](net::Socket& s, std::uint32_t xid) {
        std::vector<std::uint8_t> call;
        // Waits for the client's second read so that the late reply for the first read's xid goes
        // out ahead of the answer to the second.
        rpc::readRecord(s, 1 << 20, net::Deadline::afterMs(5000), call);  // the second read
        xdr::Reader r(call);
        rpc::CallHeader h;
        rpc::decodeCall(r, h);
        auto late = HostilePeer::reply(xid, [](xdr::Writer& w) { vxi11::encode(w, vxi11::ReadResp{0, 4, "late"}); });
        auto fresh = HostilePeer::reply(h.xid, [](xdr::Writer& w) { vxi11::encode(w, vxi11::ReadResp{0, 4, "new"}); });
        late.insert(late.end(), fresh.begin(), fresh.end());
        s.sendAll(late, net::Deadline::afterMs(1000));
    });
    Vxi11Transport transport;
    std::unique_ptr<Link> link;
    ASSERT_EQ(transport.open(nameOf(peer.resource()), 0, &link), VI_SUCCESS);
    LinkSettings quick;
    quick.timeoutMs = 50;
    // The first read gives up after 50 ms, leaving its reply outstanding.
    EXPECT_EQ(readText(*link, 16, quick).first, VI_ERROR_TMO);
    // Both replies arrive together; the client must drop the one carrying the old xid and return
    // "new".
    EXPECT_EQ(readText(*link, 16), std::make_pair(VI_SUCCESS, std::string("new")));
}

// A peer on loopback that answers create_link and destroy_link itself and hands every other call to the
// test, on as many connections as the client opens (it counts them).
class ScriptedPeer {
public:
    using Handler = std::function<void(net::Socket&, const rpc::CallHeader&, xdr::Reader& args)>;
    // Unlike HostilePeer, it keeps answering calls on one connection after another until the test
    // ends.
    explicit ScriptedPeer(Handler handler) : handler_(std::move(handler)) {
        EXPECT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, listener_, nullptr));
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        done_ = true;
        thread_.join();
    }
    std::string resource() const { return "TCPIP0::127.0.0.1," + std::to_string(listener_.localPort()) + "::INSTR"; }
    int connections() const { return connections_; }

    static void answer(net::Socket& s, std::vector<std::uint8_t> bytes) {
        s.sendAll(bytes, net::Deadline::afterMs(5000));
    }

private:
    // Connections are served one at a time, and accept polls every 20 ms so done_ is seen.
    // connections_ counts them, so a test can tell whether the client reconnected.
    void run() {
        while (!done_) {
            net::Socket s;
            const net::IoResult r = listener_.accept(s, net::Deadline::afterMs(20));
            if (r == net::IoResult::Timeout) continue;
            if (r != net::IoResult::Ok) return;
            ++connections_;
            serve(s);
        }
    }
    void serve(net::Socket& s) {
        while (!done_) {
            // Waiting briefly for readability before reading a record lets the loop see done_
            // between calls.
            const net::IoResult ready = s.waitReadable(net::Deadline::afterMs(20));
            if (ready == net::IoResult::Timeout) continue;
            std::vector<std::uint8_t> call;
            if (ready != net::IoResult::Ok ||
                rpc::readRecord(s, 4 << 20, net::Deadline::afterMs(5000), call) != rpc::RecordStatus::Ok)
                return;
            xdr::Reader in(call);
            rpc::CallHeader h;
            if (rpc::decodeCall(in, h) != rpc::CallDecode::Ok) return;
            if (h.procedure == vxi11::kCreateLink) {
                answer(s, HostilePeer::reply(h.xid, [](xdr::Writer& w) {
                           vxi11::encode(w, vxi11::CreateLinkResp{0, 1, 0, 1024 * 1024});
                       }));
            } else if (h.procedure == vxi11::kDestroyLink) {
                answer(s, HostilePeer::reply(h.xid, [](xdr::Writer& w) { vxi11::encodeWord(w, 0); }));
            } else {
                handler_(s, h, in);
            }
        }
    }

    Handler handler_;
    net::Socket listener_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
};

// networkGraceMs is the transport's network allowance; tests that time reads pass a small value.
std::unique_ptr<Link> openQuick(const std::string& resource, std::uint32_t graceMs = 500) {
    Vxi11Transport::Options options;
    options.networkGraceMs = graceMs;
    Vxi11Transport transport(options);
    std::unique_ptr<Link> link;
    EXPECT_EQ(transport.open(nameOf(resource), 0, &link), VI_SUCCESS);
    return link;
}

struct DeviceErrorCase {
    const char* label;
    std::int32_t error;
    ViStatus expected;
};

// Each VXI-11 device error code and the VISA status it must become on both write and read.
constexpr DeviceErrorCase kDeviceErrors[] = {
    {"Abort", vxi11::kAbort, VI_ERROR_ABORT},
    {"LockedByAnotherLink", vxi11::kDeviceLockedByAnotherLink, VI_ERROR_RSRC_LOCKED},
    {"IoTimeout", vxi11::kIoTimeout, VI_ERROR_TMO},
    {"IoError", vxi11::kIoError, VI_ERROR_IO},
    {"InvalidLinkIdentifier", vxi11::kInvalidLinkIdentifier, VI_ERROR_RSRC_NFOUND},
    {"DeviceNotAccessible", vxi11::kDeviceNotAccessible, VI_ERROR_RSRC_NFOUND},
};

class Vxi11ClientDeviceError : public testing::TestWithParam<DeviceErrorCase> {};

TEST_P(Vxi11ClientDeviceError, BecomesItsVisaStatusOnWriteAndRead) {
    const std::int32_t error = GetParam().error;
    ScriptedPeer peer([error](net::Socket& s, const rpc::CallHeader& h, xdr::Reader&) {
        ScriptedPeer::answer(s, HostilePeer::reply(h.xid, [&](xdr::Writer& w) {
                                 if (h.procedure == vxi11::kDeviceWrite)
                                     vxi11::encode(w, vxi11::WriteResp{error, 0});
                                 else
                                     vxi11::encode(w, vxi11::ReadResp{error, 0, ""});
                             }));
    });
    auto link = openQuick(peer.resource());
    ASSERT_TRUE(link);
    EXPECT_EQ(writeText(*link, "*IDN?\n", true), GetParam().expected);
    EXPECT_EQ(readText(*link, 64).first, GetParam().expected);
    // A device error is an answer: the link goes on.
    EXPECT_EQ(writeText(*link, "*IDN?\n", true), GetParam().expected);
    // The link survived the device errors without reconnecting.
    EXPECT_EQ(peer.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, Vxi11ClientDeviceError, testing::ValuesIn(kDeviceErrors),
                         [](const auto& info) { return std::string(info.param.label); });

// A late reply that must be skipped, with its size and how it is fragmented.
struct LateCase {
    const char* label;
    std::size_t readSize;   // what the read that timed out asked for
    std::size_t lateBytes;  // the data its late reply carries
    std::size_t fragment;   // the late reply's fragments at most this long
    ViStatus next;          // what the next call gets
};

// A fragment length of 3 is shorter than the 4-byte xid, so the client has to join fragments
// before it can tell whose reply it is. The last case sends 100,000 bytes for a 16-byte read, so
// the stream is refused and the link is lost.
const LateCase kLateReplies[] = {
    {"Small", 16, 4, rpc::kMaxFragmentLength, VI_SUCCESS},
    // Larger than the next call may receive and than one receive takes from the system.
    {"LargerThanTheNextCallsLimit", 1 << 20, 512 * 1024, rpc::kMaxFragmentLength, VI_SUCCESS},
    {"InManyFragments", 1 << 20, 200 * 1000, 1000, VI_SUCCESS},
    {"FirstFragmentTooShortToTellTheXid", 16, 4, 3, VI_SUCCESS},
    // Its own read's limit still holds: a stream that sends more is garbage.
    {"LargerThanItsOwnReadAskedFor", 16, 100 * 1000, rpc::kMaxFragmentLength, VI_ERROR_IO},
};

class Vxi11ClientLateReply : public testing::TestWithParam<LateCase> {};

TEST_P(Vxi11ClientLateReply, IsSkippedByItsXidOnTheSameConnection) {
    const LateCase c = GetParam();
    // The first read goes unanswered; its reply comes only behind the next call's, while the client waits.
    std::uint32_t lateXid = 0;
    int reads = 0;
    // The first device read is left unanswered and its xid saved. The late reply is put in front
    // only for a write call, cut into fragments of at most c.fragment bytes, so later reads get
    // only their own reply.
    ScriptedPeer peer([&](net::Socket& s, const rpc::CallHeader& h, xdr::Reader&) {
        if (h.procedure == vxi11::kDeviceRead && reads++ == 0) {
            lateXid = h.xid;
            return;
        }
        std::vector<std::uint8_t> bytes;
        xdr::Writer late;
        // lateXid is captured by reference and was set when the first read came in.
        rpc::encodeAcceptedReply(late, lateXid, rpc::AcceptStat::Success);
        vxi11::encode(late, vxi11::ReadResp{0, vxi11::kReasonEnd, std::string(c.lateBytes, 'L')});
        if (h.procedure == vxi11::kDeviceWrite) rpc::appendRecord(bytes, late.bytes(), c.fragment);
        const auto fresh = HostilePeer::reply(h.xid, [&](xdr::Writer& w) {
            if (h.procedure == vxi11::kDeviceWrite)
                vxi11::encode(w, vxi11::WriteResp{0, 6});
            else
                vxi11::encode(w, vxi11::ReadResp{0, vxi11::kReasonEnd, "fresh"});
        });
        bytes.insert(bytes.end(), fresh.begin(), fresh.end());
        ScriptedPeer::answer(s, bytes);
    });
    // A short network allowance keeps the time-out this test must see short.
    auto link = openQuick(peer.resource(), 30);
    ASSERT_TRUE(link);
    LinkSettings immediate;
    immediate.timeoutMs = 0;
    EXPECT_EQ(readText(*link, c.readSize, immediate).first, VI_ERROR_TMO);
    EXPECT_EQ(writeText(*link, "*IDN?\n", true), c.next);
    if (c.next == VI_SUCCESS) {
        EXPECT_EQ(readText(*link, 64), std::make_pair(VI_SUCCESS, std::string("fresh")));
    } else {
        // A refused stream leaves the link unusable, so the read after it reports the connection
        // as lost.
        EXPECT_EQ(readText(*link, 64).first, VI_ERROR_CONN_LOST);
    }
    // Skipping or refusing the late reply took place on the same connection, with no reconnect.
    EXPECT_EQ(peer.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Vxi11ClientLateReply, testing::ValuesIn(kLateReplies),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Vxi11Client, WritesGoOutWholeWithTheirPadding) {
    // Lengths around the XDR padding and a write far beyond one send: the peer gets every byte in order.
    std::string got;
    // The peer is held in a unique_ptr so it can be destroyed, joining its thread, before got is
    // read below.
    auto peer = std::make_unique<ScriptedPeer>([&](net::Socket& s, const rpc::CallHeader& h, xdr::Reader& args) {
        vxi11::WriteParms parms;
        // Write arguments beyond 4 MiB, or ones that fail to decode, add a marker instead, so the
        // final comparison fails.
        if (!vxi11::decode(args, parms, 4 << 20)) parms.data = "<undecodable>";
        got += parms.data;
        ScriptedPeer::answer(s, HostilePeer::reply(h.xid, [&](xdr::Writer& w) {
                                 vxi11::encode(w, vxi11::WriteResp{0, static_cast<std::uint32_t>(parms.data.size())});
                             }));
    });
    auto link = openQuick(peer->resource());
    ASSERT_TRUE(link);
    std::string sent;
    // Sizes 0 to 5 cover every remainder of XDR's padding to 4 bytes. 3,000,003 leaves a remainder
    // of 3 and takes more than one send.
    for (std::size_t size : {0, 1, 2, 3, 4, 5, 3 * 1000 * 1000 + 3}) {
        std::string data(size, '\0');
        // i * 7 + size makes each write's bytes differ from its neighbours', so misplaced bytes
        // change the joined text.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + size);
        ViUInt32 written = 0;
        EXPECT_EQ(writeText(*link, data, true, &written), VI_SUCCESS) << size;
        EXPECT_EQ(written, size);
        sent += data;
    }
    // The link is closed while the peer still serves, then the peer's thread is stopped and
    // joined.
    link.reset();
    peer.reset();
    // EXPECT_TRUE avoids printing megabytes on failure; only the two sizes are reported.
    EXPECT_TRUE(got == sent) << got.size() << " bytes received of " << sent.size();
}

}  // namespace
}  // namespace ferrowynd::visa
