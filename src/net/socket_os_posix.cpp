// BSD sockets on POSIX systems.
#ifndef _WIN32

#include "net/socket_os.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ferrowynd::net::os {

LastError lastError() {
    const int e = errno;
    switch (e) {
        case EINTR: return {Failure::Interrupted, e};
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {Failure::WouldBlock, e};
        case EINPROGRESS: return {Failure::InProgress, e};
        case EPIPE:
        case ECONNRESET: return {Failure::Reset, e};
        case ECONNABORTED: return {Failure::Aborted, e};
        default: return {Failure::Other, e};
    }
}

std::string errorText(int code) { return std::generic_category().message(code); }
std::string resolveErrorText(int rc) { return ::gai_strerror(rc); }

bool ready(std::string*) { return true; }

NativeSocket open(int family, int socktype, int protocol) {
    const int fd = ::socket(family, socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return fd < 0 ? kNoSocket : fd;
}

void close(NativeSocket s) { ::close(s); }
void shutdownBoth(NativeSocket s) { ::shutdown(s, SHUT_RDWR); }

void setNoDelay(NativeSocket s) {
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setReuseAddress(NativeSocket s) {
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

NativeSocket accept(NativeSocket listening) {
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

int connectResult(NativeSocket s) {
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
    return soError;
}

IoResult waitFor(NativeSocket s, bool forWrite, int timeoutMs) {
    pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return IoResult::Ok;
    return n == 0 ? IoResult::Timeout : IoResult::Error;
}

long sendSome(NativeSocket s, const std::uint8_t* data, std::size_t count) {
    return static_cast<long>(::send(s, data, count, MSG_NOSIGNAL));
}

long receiveSome(NativeSocket s, std::uint8_t* data, std::size_t count) {
    return static_cast<long>(::recv(s, data, count, 0));
}

}  // namespace ferrowynd::net::os

#endif
