// Fuzz target: RPC record marking and the one record reader, as each of its users reads: one record at
// a time without reading ahead (test peers), records begun and looked at before they are finished, in
// pieces, with bounds of every size (the client), and calls off a connection through a socket pair (the
// server). Any stream must end in records, a clean refusal, or its end; never a record above its bound,
// a read past the input, or a wait for bytes that cannot come.
#include "net/rpc_record.h"
#include "sim/vxi11_call_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using namespace ferrowynd;

void oneAtATime(std::span<const std::uint8_t> input) {
    constexpr std::size_t kBound = 4096;
    net::MemorySource source(input);
    std::vector<std::uint8_t> record;
    for (;;) {
        const rpc::RecordStatus status = rpc::readRecord(source, kBound, net::Deadline::never(), record);
        if (record.size() > kBound) std::abort();
        if (status != rpc::RecordStatus::Ok) break;
    }
}

// The bounds come from the input's first bytes, which are part of the stream as well.
void begunThenFinished(std::span<const std::uint8_t> input, std::size_t piece) {
    const std::size_t keep = input.empty() ? 0 : std::size_t{input[0]} * 2;
    const std::size_t most = input.size() < 2 ? 64 : std::size_t{input[1]} * 16;
    const std::size_t peek = input.size() < 3 ? 8 : input[2] % 12;
    net::MemorySource source(input, piece);
    rpc::RecordReader reader;
    std::size_t taken = 0;
    for (;;) {
        std::span<const std::uint8_t> head;
        if (reader.begin(source, most + keep, peek, {}, head) != rpc::RecordStatus::Ok) break;
        if (head.size() > peek) std::abort();
        std::span<const std::uint8_t> record;
        bool truncated = false;
        if (reader.finish({most, keep}, record, truncated) != rpc::RecordStatus::Ok) break;
        if (record.size() > keep || record.size() > most || (truncated && record.size() != keep)) std::abort();
        if (head.size() > record.size() && !truncated) std::abort();
        // Every record came with at least its mark.
        taken += record.size() + 4;
        if (taken > input.size()) std::abort();
    }
}

// As the server reads calls: the whole input is written before the reading starts, so it must fit the
// pair's buffer.
void offAConnection(std::span<const std::uint8_t> input) {
    constexpr std::size_t kMaxInput = 64 * 1024;
    // Small, so that calls above it (read and dropped) come up often.
    constexpr std::size_t kKeep = 256;
    if (input.size() > kMaxInput) return;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    const int buffer = 4 * kMaxInput;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (std::size_t sent = 0; sent < input.size();) {
        const ssize_t n = ::write(fds[0], input.data() + sent, input.size() - sent);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    {
        net::Socket socket(fds[1]);
        sim::CallStream stream(socket);
        rpc::RecordReader reader;
        std::size_t taken = 0;
        for (;;) {
            std::span<const std::uint8_t> call;
            bool truncated = false;
            if (reader.next(stream, {64 * 1024 * 1024, kKeep}, {net::Deadline::never(), 10000}, call, truncated) !=
                rpc::RecordStatus::Ok)
                break;
            if (call.size() > kKeep || (truncated && call.size() != kKeep)) std::abort();
            taken += call.size() + 4;
            if (taken > input.size()) std::abort();
            reader.release();
        }
    }
    ::close(fds[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    oneAtATime(input);
    begunThenFinished(input, SIZE_MAX);
    begunThenFinished(input, 1 + size % 7);
    offAConnection(input);
    return 0;
}
