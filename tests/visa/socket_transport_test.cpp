// Raw sockets: bytes pass unchanged, a line feed ends a read, the rest waits for the next read.
#include "visa/socket_transport.h"
#include "net/tcp_socket.h"

#include <gtest/gtest.h>

#include <thread>

namespace ferrowynd::visa {
namespace {

// An instrument on a socket: takes one connection, hands the test its end.
struct SocketPeer {
    // Port 0 lets the system choose a free loopback port; listener.localPort() then reports it for
    // open() to connect to.
    SocketPeer() { EXPECT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, listener, nullptr)); }
    // The connect inside transport.open completes into the listen backlog, so accept can run after
    // open returns. peer is valid only after this call.
    std::unique_ptr<Link> open() {
        SocketTransport transport;
        std::unique_ptr<Link> link;
        const std::string text = "TCPIP0::127.0.0.1::" + std::to_string(listener.localPort()) + "::SOCKET";
        // value() throws if the built text fails to parse, which ends the test instead of passing
        // an empty name.
        EXPECT_EQ(transport.open(parseResourceName(text).name.value(), 0, &link), VI_SUCCESS);
        EXPECT_EQ(listener.accept(peer, net::Deadline::afterMs(5000)), net::IoResult::Ok);
        return link;
    }
    void send(const std::string& text) {
        peer.sendAll(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                     net::Deadline::afterMs(1000));
    }
    // Takes exactly n bytes from the link within one second, so a write that added or dropped
    // bytes fails here.
    std::string receive(std::size_t n) {
        std::string s(n, '\0');
        EXPECT_EQ(peer.readExact(reinterpret_cast<std::uint8_t*>(s.data()), n, net::Deadline::afterMs(1000)),
                  net::IoResult::Ok);
        return s;
    }
    net::Socket listener, peer;
};

// The buffer holds count bytes, which caps the read; the returned string keeps only the got bytes
// that arrived.
std::pair<ViStatus, std::string> readText(Link& link, std::size_t count, LinkSettings settings = {}) {
    std::vector<ViByte> buf(count);
    ViUInt32 got = 0;
    const ViStatus s = link.read(buf, settings, &got);
    return {s, std::string(reinterpret_cast<const char*>(buf.data()), got)};
}

TEST(SocketTransport, WritesBytesUnchanged) {
    SocketPeer p;
    auto link = p.open();
    ASSERT_TRUE(link);
    // The explicit length is needed because the literal starts with a NUL; the 9 bytes include
    // 0x00, 0xff, CR and LF.
    const std::string data("\0\xff*IDN?\r\n", 9);
    ViUInt32 written = 0;
    LinkSettings noEnd;
    // With sendEnd off, the transport has no reason to append a terminator, so anything extra
    // would show in the comparison below.
    noEnd.sendEnd = false;
    ASSERT_EQ(link->write(std::span(reinterpret_cast<const ViByte*>(data.data()), data.size()), noEnd, &written),
              VI_SUCCESS);
    EXPECT_EQ(written, 9u);
    EXPECT_EQ(p.receive(9), data);  // nothing added, nothing translated
}

TEST(SocketTransport, LineFeedEndsAMessage) {
    SocketPeer p;
    auto link = p.open();
    ASSERT_TRUE(link);
    // Three pieces arrive in one send; each read stops at the first line feed and keeps the rest
    // for the next read.
    p.send("+24\n+8\nQSW11,");
    EXPECT_EQ(readText(*link, 30), std::make_pair(VI_SUCCESS, std::string("+24\n")));
    EXPECT_EQ(readText(*link, 30), std::make_pair(VI_SUCCESS, std::string("+8\n")));
    // The count comes first.
    EXPECT_EQ(readText(*link, 3), std::make_pair(VI_SUCCESS_MAX_CNT, std::string("QSW")));
    p.send("A.02\n");
    EXPECT_EQ(readText(*link, 30), std::make_pair(VI_SUCCESS, std::string("11,A.02\n")));
    // An enabled termination character ends it too, with its own status.
    p.send("a;b\n");
    LinkSettings term;
    term.termCharEnabled = true;
    term.termChar = ';';
    EXPECT_EQ(readText(*link, 30, term), std::make_pair(VI_SUCCESS_TERM_CHAR, std::string("a;")));
    // The termination character was enabled only for the previous read, so this read runs on to
    // the line feed.
    EXPECT_EQ(readText(*link, 30), std::make_pair(VI_SUCCESS, std::string("b\n")));
}

TEST(SocketTransport, TimeoutKeepsWhatCameAndPeerClosing) {
    SocketPeer p;
    auto link = p.open();
    ASSERT_TRUE(link);
    p.send("partial");
    LinkSettings quick;
    quick.timeoutMs = 50;
    // After 50 ms with no line feed, the read reports the time-out but still returns the 7 bytes
    // that came.
    EXPECT_EQ(readText(*link, 30, quick), std::make_pair(VI_ERROR_TMO, std::string("partial")));
    p.peer.close();
    // Once the peer has closed and nothing is left buffered, a read reports the lost connection
    // rather than a time-out.
    EXPECT_EQ(readText(*link, 30, quick).first, VI_ERROR_CONN_LOST);
}

// A port is taken and released again so that nothing listens on it; the refused connect becomes
// VI_ERROR_RSRC_NFOUND.
TEST(SocketTransport, NobodyListening) {
    net::Socket unused;
    ASSERT_TRUE(net::Socket::listenTcp("127.0.0.1", 0, unused, nullptr));
    const std::string text = "TCPIP0::127.0.0.1::" + std::to_string(unused.localPort()) + "::SOCKET";
    unused.close();
    SocketTransport transport;
    std::unique_ptr<Link> link;
    EXPECT_EQ(transport.open(parseResourceName(text).name.value(), 0, &link), VI_ERROR_RSRC_NFOUND);
}

}  // namespace
}  // namespace ferrowynd::visa
