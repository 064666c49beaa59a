// Fuzz target: the VXI-11 client's reading of replies, from a peer that writes the input once the first
// call has come. "XID1" to "XID4" in the input stand for the transaction ids of the client's four calls,
// so that replies to them, replies to nobody's call and garbage all come up. Every call must end in a
// reply within its bound or a clean failure; never a wait for bytes that cannot come.
#include "net/rpc_client.h"
#include "net/vxi11_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::size_t kMaxReply = 512;
constexpr int kCalls = 4;

bool readExactly(int fd, std::uint8_t* data, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
        const ssize_t n = ::read(fd, data + got, count - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Takes the first call's xid, writes the input with the stand-ins replaced, then reads whatever
// else the client sends until it hangs up.
void peer(int fd, std::vector<std::uint8_t> input) {
    std::array<std::uint8_t, 8> head{};
    if (readExactly(fd, head.data(), head.size())) {
        std::uint32_t xid =
            (std::uint32_t{head[4]} << 24) | (std::uint32_t{head[5]} << 16) | (std::uint32_t{head[6]} << 8) | head[7];
        for (int k = 1; k <= kCalls; ++k, ++xid) {
            const std::uint8_t token[4] = {'X', 'I', 'D', static_cast<std::uint8_t>('0' + k)};
            const std::uint8_t word[4] = {static_cast<std::uint8_t>(xid >> 24), static_cast<std::uint8_t>(xid >> 16),
                                          static_cast<std::uint8_t>(xid >> 8), static_cast<std::uint8_t>(xid)};
            for (std::size_t i = 0; i + 4 <= input.size(); ++i)
                if (std::memcmp(input.data() + i, token, 4) == 0) std::memcpy(input.data() + i, word, 4);
        }
        for (std::size_t sent = 0; sent < input.size();) {
            const ssize_t n = ::write(fd, input.data() + sent, input.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    ::shutdown(fd, SHUT_WR);
    std::uint8_t sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {}
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    if (size > kMaxInput) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    std::thread writer(peer, fds[1], std::vector<std::uint8_t>(data, data + size));
    {
        rpc::Client client(net::Socket(fds[0]), vxi11::kCoreProgram, vxi11::kVersion);
        for (int k = 0; k < kCalls && client.usable(); ++k) {
            std::span<const std::uint8_t> results;
            const rpc::Client::Result r =
                client.call(vxi11::kDeviceWrite, {}, {}, kMaxReply, net::Deadline::afterMs(60000), results);
            if (r == rpc::Client::Result::Timeout) std::abort();  // the peer always hangs up in the end
            if (r == rpc::Client::Result::Ok && results.size() > kMaxReply) std::abort();
        }
    }
    writer.join();
    return 0;
}
