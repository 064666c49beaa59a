// The server's reading of RPC calls from a connection: record marks, fragments joined, a call above
// its bound read and dropped, and a call that has begun to arrive given a time to finish.
#pragma once

#include "net/rpc_record.h"
#include "net/tcp_socket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ferrowynd::sim {

// A call must arrive whole within this time once its first byte has come.
inline constexpr std::uint64_t kCallRecordMs = 10000;
// A call above its bound is read and dropped (and answered, for a device_write too long for
// maxRecvSize) up to this size; a larger one ends the connection, as nobody sends that much by mistake.
inline constexpr std::size_t kMaxDroppedCall = 64 * 1024 * 1024;

// Reads calls from a connection's socket, set to block: waiting for a call is one recv() that stop()
// ends with shutdown(). The receive buffer is kept from call to call, and a call that came in one
// fragment (the usual case) is handed out as a view into it.
class CallReader {
public:
    explicit CallReader(net::Socket& socket) : socket_(socket) {}

    // One record: call views its first maxKeep bytes, valid until the next call; truncated when more
    // came (read and dropped).
    rpc::RecordStatus next(std::size_t maxKeep, std::span<const std::uint8_t>& call, bool& truncated);
    // Gives back what a large call made the buffers grow to, once that call has been answered; the
    // call from next() is no longer valid then.
    void release();

private:
    rpc::RecordStatus need(std::size_t count);

    net::Socket& socket_;
    std::vector<std::uint8_t> buffer_;  // received; [head_, tail_) not yet taken
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::vector<std::uint8_t> joined_;
    std::optional<net::Deadline> deadline_;
};

}  // namespace ferrowynd::sim
