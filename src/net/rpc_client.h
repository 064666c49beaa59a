// The calling side of ONC RPC over TCP: one program on one connection, and the portmapper's GETPORT.
#pragma once

#include "net/rpc_record.h"
#include "net/tcp_socket.h"
#include "net/xdr.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ferrowynd::rpc {

// One RPC program over one TCP connection. Calls are answered in order; a reply that arrives after its
// call timed out is recognised by its transaction id and skipped, so the connection goes on.
class Client {
public:
    enum class Result { Ok, Timeout, ConnectionLost, Rejected, Garbage };

    Client(net::Socket socket, std::uint32_t program, std::uint32_t version);
    // Sends the call and waits for its reply until the deadline. The arguments are head, then tail as it
    // is, then tail's XDR padding (head ends with tail's length word), sent in one system call, without
    // copies. On Ok, results views the results (after the reply header) of a reply no longer than
    // maxReply bytes, in this client's own buffer, valid until its next call.
    Result call(std::uint32_t procedure, std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                std::size_t maxReply, const net::Deadline& deadline, std::span<const std::uint8_t>& results);
    // False once the stream can no longer be trusted (the peer went away or sent garbage).
    bool usable() const { return usable_; }

private:
    Result fail(Result r) {
        usable_ = false;
        return r;
    }
    Result receiveReply(std::uint32_t xid, std::size_t maxReply, const net::Deadline& deadline,
                        std::span<const std::uint8_t>& results);
    std::size_t lateLimit(std::uint32_t xid, std::size_t otherwise);

    net::Socket socket_;
    std::uint32_t program_;
    std::uint32_t version_;
    std::uint32_t xid_;
    bool usable_ = true;
    // Calls that timed out before anything of their reply came: (xid, the most their reply may hold).
    std::vector<std::pair<std::uint32_t, std::size_t>> late_;
    xdr::Writer header_;   // record mark, call header, head arguments
    RecordReader reader_;  // its buffer holds the last reply; it grows, never shrinks
};

// Room for a reply header and the fixed fields of any result, beside its opaque data.
inline constexpr std::size_t kReplyOverhead = 256;

}  // namespace ferrowynd::rpc

namespace ferrowynd::portmap {

// How a GETPORT query ended: connected tells whether the portmapper was reached at all; then call
// tells how its call went (Garbage too when the answer was no port).
struct Query {
    net::IoResult connected = net::IoResult::Ok;
    rpc::Client::Result call = rpc::Client::Result::Ok;
    bool ok() const { return connected == net::IoResult::Ok && call == rpc::Client::Result::Ok; }
};

// Asks a host's portmapper (version 2, over TCP) for the TCP port of a program; port is 0 when the
// program is not registered.
Query getPort(const std::string& host, std::uint16_t portmapPort, std::uint32_t program, std::uint32_t version,
              const net::Deadline& deadline, std::uint16_t& port);

}  // namespace ferrowynd::portmap
