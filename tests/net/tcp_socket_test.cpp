// The client's socket calls on loopback: a gathered send keeps its pieces in order through partial
// sends, and a receive that waits in the system keeps to each call's deadline as the time-out changes.
#include "net/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ferrowynd::net {
namespace {

struct Pair {
    Pair() {
        EXPECT_TRUE(Socket::listenTcp("127.0.0.1", 0, listener, nullptr));
        EXPECT_EQ(Socket::connect("127.0.0.1", listener.localPort(), Deadline::afterMs(5000), client, nullptr),
                  IoResult::Ok);
        EXPECT_EQ(listener.accept(server, Deadline::afterMs(5000)), IoResult::Ok);
    }
    Socket listener;
    Socket client;
    Socket server;
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return v;
}

TEST(Socket, SendPiecesKeepsTheirOrderThroughPartialSends) {
    Pair p;
    // Far more than the system takes at once, so sends stop inside a piece and go on from there.
    const std::vector<std::vector<std::uint8_t>> pieces = {
        pattern(3, 1), {}, pattern(6 << 20, 2), pattern(1, 3), pattern(70001, 4)};
    std::vector<std::uint8_t> expected;
    for (const auto& piece : pieces) expected.insert(expected.end(), piece.begin(), piece.end());
    std::vector<std::uint8_t> received(expected.size());
    std::thread reader([&] {
        EXPECT_EQ(p.server.readExact(received.data(), received.size(), Deadline::afterMs(20000)), IoResult::Ok);
    });
    const std::span<const std::uint8_t> spans[] = {pieces[0], pieces[1], pieces[2], pieces[3], pieces[4]};
    EXPECT_EQ(p.client.sendPieces(spans, Deadline::afterMs(20000)), IoResult::Ok);
    reader.join();
    EXPECT_TRUE(received == expected);
}

TEST(Socket, ReceiveWaitingKeepsToEachCallsDeadline) {
    Pair p;
    std::uint8_t buf[16];
    std::size_t got = 0;
    const std::uint8_t hello[] = {'h', 'i'};
    ASSERT_EQ(p.server.sendAll(hello, Deadline::afterMs(1000)), IoResult::Ok);
    // A long wait first, then a short one: the short one must not inherit the long wait.
    ASSERT_EQ(p.client.receiveWaiting(buf, sizeof buf, got, Deadline::afterMs(10000)), IoResult::Ok);
    EXPECT_EQ(got, 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.client.receiveWaiting(buf, sizeof buf, got, Deadline::afterMs(50)), IoResult::Timeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    // A deadline already passed still takes what has arrived, and waits for nothing.
    EXPECT_EQ(p.client.receiveWaiting(buf, sizeof buf, got, Deadline::afterMs(0)), IoResult::Timeout);
    ASSERT_EQ(p.server.sendAll(hello, Deadline::afterMs(1000)), IoResult::Ok);
    EXPECT_EQ(p.client.receiveWaiting(buf, sizeof buf, got, Deadline::never()), IoResult::Ok);
    ASSERT_EQ(p.server.sendAll(hello, Deadline::afterMs(1000)), IoResult::Ok);
    ASSERT_EQ(p.client.waitReadable(Deadline::afterMs(5000)), IoResult::Ok);
    EXPECT_EQ(p.client.receiveWaiting(buf, sizeof buf, got, Deadline::afterMs(0)), IoResult::Ok);
    EXPECT_EQ(got, 2u);
    // The socket still sends after it turned blocking, and sees the peer's end.
    EXPECT_EQ(p.client.sendPieces(std::vector<std::span<const std::uint8_t>>{hello}, Deadline::afterMs(1000)),
              IoResult::Ok);
    p.server.close();
    EXPECT_EQ(p.client.receiveWaiting(buf, sizeof buf, got, Deadline::afterMs(5000)), IoResult::Closed);
}

}  // namespace
}  // namespace ferrowynd::net
