// The server's receiving: blocking for a new call, polled for the rest of one.
#include "sim/vxi11_call_stream.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace ferrowynd::sim {

// Clears O_NONBLOCK so that a recv without flags blocks; if F_GETFL fails, the socket's mode is
// left as it was.
CallStream::CallStream(net::Socket& socket) : socket_(socket) {
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags >= 0) ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
}

// A never-ending deadline means one blocking recv, which returns as soon as any bytes come,
// possibly fewer than max. Otherwise recv does not block, and the loop waits for readability until
// the deadline. got stays 0 for every result other than Ok.
net::IoResult CallStream::receive(std::uint8_t* data, std::size_t max, std::size_t& got,
                                  const net::Deadline& deadline) {
    got = 0;
    for (;;) {
        const ssize_t n = ::recv(socket_.fd(), data, max, deadline.isNever() ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return net::IoResult::Ok;
        }
        // The peer closing and any error other than EINTR or EAGAIN/EWOULDBLOCK both report
        // Closed.
        if (n == 0) return net::IoResult::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return net::IoResult::Closed;
        if (deadline.passed()) return net::IoResult::Timeout;
        const net::IoResult waited = socket_.waitReadable(deadline);
        if (waited == net::IoResult::Timeout) return net::IoResult::Timeout;
        if (waited != net::IoResult::Ok) return net::IoResult::Closed;
    }
}

}  // namespace ferrowynd::sim
