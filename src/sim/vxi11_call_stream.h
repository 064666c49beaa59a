// How the VXI-11 server receives the calls of a connection, beneath the record reader: a call is waited
// for in recv() itself, without end (the usual call costs one recv() and no poll() before it, and
// shutdown() ends the wait); the rest of a call that has begun comes without waiting in recv(), against
// the call's deadline.
#pragma once

#include "net/tcp_socket.h"

namespace ferrowynd::sim {

class CallStream final : public net::ByteStream {
public:
    // Makes the socket block.
    explicit CallStream(net::Socket& socket);
    net::IoResult receive(std::uint8_t* data, std::size_t max, std::size_t& got,
                          const net::Deadline& deadline) override;

private:
    net::Socket& socket_;
};

}  // namespace ferrowynd::sim
