// Fuzz target: the server's reading of calls off a connection, fed through a socket pair. Any stream
// must end in calls, a clean refusal, or its end; never a kept call above its bound, a read past
// what came, or a wait for bytes that cannot come.
#include "sim/vxi11_call_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    // The whole input is written before the reading starts, so it must fit the pair's buffer.
    constexpr std::size_t kMaxInput = 64 * 1024;
    // Small, so that calls above it (read and dropped) come up often.
    constexpr std::size_t kKeep = 256;
    if (size > kMaxInput) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    const int buffer = 4 * kMaxInput;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::write(fds[0], data + sent, size - sent);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    {
        net::Socket socket(fds[1]);
        sim::CallReader reader(socket);
        std::size_t taken = 0;
        for (;;) {
            std::span<const std::uint8_t> call;
            bool truncated = false;
            if (reader.next(kKeep, call, truncated) != rpc::RecordStatus::Ok) break;
            if (call.size() > kKeep || (truncated && call.size() != kKeep)) std::abort();
            // Every call came with at least its mark.
            taken += call.size() + 4;
            if (taken > size) std::abort();
        }
    }
    ::close(fds[0]);
    return 0;
}
