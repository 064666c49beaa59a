// BSD sockets on POSIX systems.
#ifndef _WIN32

#include "net/socket_os.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

namespace ferrowynd::net::os {

LastError lastError() {
    // errno is copied once, so the value classified is the one the failed call left.
    const int e = errno;
    switch (e) {
        case EINTR: return {Failure::Interrupted, e};
        // The guard keeps the switch compiling where EWOULDBLOCK equals EAGAIN, because duplicate
        // case labels are ill-formed.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {Failure::WouldBlock, e};
        case EINPROGRESS: return {Failure::InProgress, e};
        // EPIPE means a send on a connection the peer has already closed, so it counts as a reset.
        case EPIPE:
        case ECONNRESET: return {Failure::Reset, e};
        case ECONNABORTED: return {Failure::Aborted, e};
        default: return {Failure::Other, e};
    }
}

std::string errorText(int code) { return std::generic_category().message(code); }
std::string resolveErrorText(int rc) { return ::gai_strerror(rc); }

// POSIX needs no start-up, so error is never written.
bool ready(std::string*) { return true; }

NativeSocket open(int family, int socktype, int protocol) {
    // Both flags are set as the socket is created, so no other call is needed to make it
    // non-blocking and close-on-exec.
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
    // The peer's address is not asked for.
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

int connectResult(NativeSocket s) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // SO_ERROR holds the outcome of the pending non-blocking connect; if getsockopt itself fails,
    // its errno is returned.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
    return soError;
}

IoResult waitFor(NativeSocket s, bool forWrite, int timeoutMs) {
    pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, timeoutMs);
    // Error and hang-up conditions also make poll return a positive count, so they come back as Ok
    // too.
    if (n > 0) return IoResult::Ok;
    // A negative count, EINTR included, is Error.
    return n == 0 ? IoResult::Timeout : IoResult::Error;
}

long sendSome(NativeSocket s, const std::uint8_t* data, std::size_t count) {
    return static_cast<long>(::send(s, data, count, MSG_NOSIGNAL));
}

long receiveSome(NativeSocket s, std::uint8_t* data, std::size_t count) {
    return static_cast<long>(::recv(s, data, count, 0));
}

long sendPieces(NativeSocket s, const Piece* pieces, std::size_t count) {
    constexpr int kFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
    if (count == 1) return static_cast<long>(::send(s, pieces[0].data, pieces[0].size, kFlags));
    // A short message goes out of one buffer through send(): the system takes a single buffer by a
    // shorter way than a list of them, which shows on every small call.
    constexpr std::size_t kJoined = 2048;
    std::size_t total = 0;
    // The sum stops once it passes kJoined, so it only decides the path: pieces of 1000, 1000 and
    // 100 bytes reach 2100 and go through sendmsg.
    for (std::size_t i = 0; i < count && total <= kJoined; ++i) total += pieces[i].size;
    if (total <= kJoined) {
        std::uint8_t joined[kJoined];
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(joined + at, pieces[i].data, pieces[i].size);
            at += pieces[i].size;
        }
        return static_cast<long>(::send(s, joined, at, kFlags));
    }
    iovec vectors[8];
    // At most the first eight pieces go out in this call.
    const std::size_t n = std::min<std::size_t>(count, std::size(vectors));
    for (std::size_t i = 0; i < n; ++i) vectors[i] = iovec{const_cast<std::uint8_t*>(pieces[i].data), pieces[i].size};
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = n;
    return static_cast<long>(::sendmsg(s, &message, kFlags));
}

bool setReceiveWait(NativeSocket s, int timeoutMs) {
    const int flags = ::fcntl(s, F_GETFL);
    // The socket turns blocking so that recv waits up to SO_RCVTIMEO.
    if (flags < 0 || ((flags & O_NONBLOCK) && ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0)) return false;
    // A zero SO_RCVTIMEO waits for ever.
    timeval tv{};
    // For example, 2500 ms becomes 2 s and 500000 µs; 0 or -1 leaves both fields zero.
    if (timeoutMs > 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
    }
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

long receiveWaiting(NativeSocket s, std::uint8_t* data, std::size_t count, int timeoutMs) {
    // On the blocking socket, timeoutMs 0 needs MSG_DONTWAIT; otherwise a timed-out recv fails
    // with EAGAIN, which lastError reports as WouldBlock.
    return static_cast<long>(::recv(s, data, count, timeoutMs == 0 ? MSG_DONTWAIT : 0));
}

}  // namespace ferrowynd::net::os

#endif
