// Non-blocking sockets driven by a wait for one event against a deadline; the system's calls are in
// socket_os_*.cpp.
#include "net/tcp_socket.h"

#include "net/socket_os.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace ferrowynd::net {
namespace {

// Size of the receive buffer that fill() loads and readExact/readSome drain.
constexpr std::size_t kBufferSize = 64 * 1024;
// This time-out value means wait for ever; forVisaTimeout maps it to Deadline::never().
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

using os::Failure;

// Waits for one event; an interrupted wait restarts with what is left of the deadline.
IoResult pollFor(NativeSocket fd, bool forWrite, const Deadline& deadline) {
    for (;;) {
        const IoResult r = os::waitFor(fd, forWrite, deadline.pollMs());
        // Only an Interrupted error retries. Ok, Timeout and other errors go back to the caller,
        // with the error code still in lastError(). Each retry calls pollMs() again, so time
        // already spent is not waited a second time.
        if (r != IoResult::Error || os::lastError().kind != Failure::Interrupted) return r;
    }
}

// Call this right after the failing call, before anything else can change the thread's last error.
std::string describeLastError(const std::string& what) { return what + ": " + os::errorText(os::lastError().code); }

addrinfo* resolve(const std::string& host, std::uint16_t port, int socktype, bool passive, std::string* error) {
    // Starts the socket library if needed; on failure, error already holds the reason.
    if (!os::ready(error)) return nullptr;
    addrinfo hints{};
    // AF_UNSPEC lets both IPv4 and IPv6 answers come back, and the callers try them in order. With
    // AI_PASSIVE, an empty host gives the wildcard address for binding; without it, an empty host
    // gives the loopback address.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        if (error) *error = "cannot resolve " + host + ": " + os::resolveErrorText(rc);
        return nullptr;
    }
    // The caller owns the list and must free it with freeaddrinfo on every path.
    return list;
}

bool bindSocket(const std::string& bindAddress, std::uint16_t port, int socktype, Socket& out, std::string* error) {
    addrinfo* list = resolve(bindAddress, port, socktype, true, error);
    if (!list) return false;
    std::string last = "no address to bind";
    // Each resolved address is tried in turn, and the first that binds (and, for TCP, listens)
    // wins. last keeps only the latest failure for the error message.
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        const NativeSocket fd = os::open(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd == kNoSocket) {
            last = describeLastError("socket");
            continue;
        }
        // The option must be set before bind, since it only affects binding.
        os::setReuseAddress(fd);
        if (::bind(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen)) != 0 ||
            (socktype == SOCK_STREAM && ::listen(fd, 64) != 0)) {
            last = describeLastError("cannot bind " + bindAddress + " port " + std::to_string(port));
            os::close(fd);
            continue;
        }
        ::freeaddrinfo(list);
        // out takes over fd. Any socket out held before is closed by the move assignment.
        out = Socket(fd);
        return true;
    }
    ::freeaddrinfo(list);
    if (error) *error = last;
    return false;
}

}  // namespace

// Example: 5000 gives a deadline 5 s from now, and 0 gives one that has already passed, so
// pollMs() is 0.
Deadline Deadline::forVisaTimeout(std::uint32_t ms) { return ms == kInfinite ? never() : afterMs(ms); }

int Deadline::pollMs() const {
    if (!at_) return -1;
    // Example: with 1.6 ms left, the cast truncates to 1 and the +1 gives 2. A very long remainder
    // is capped at INT_MAX.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at_ - Clock::now()).count();
    if (left <= 0) return 0;
    // Round up so that a wait never ends before its deadline.
    return static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

Socket::Socket(NativeSocket fd) : fd_(fd) {}
// Destruction closes the handle, so each Socket owns at most one native socket.
Socket::~Socket() { close(); }

// The moved-from socket is left holding kNoSocket and an empty window, so its destructor closes
// nothing.
Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoSocket)),
      buffer_(std::move(other.buffer_)),
      head_(std::exchange(other.head_, 0)),
      tail_(std::exchange(other.tail_, 0)),
      receiveWaitMs_(std::exchange(other.receiveWaitMs_, kWaitUnset)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The current handle is closed first, so it does not leak when replaced.
        close();
        fd_ = std::exchange(other.fd_, kNoSocket);
        buffer_ = std::move(other.buffer_);
        head_ = std::exchange(other.head_, 0);
        tail_ = std::exchange(other.tail_, 0);
        receiveWaitMs_ = std::exchange(other.receiveWaitMs_, kWaitUnset);
    }
    return *this;
}

void Socket::close() {
    if (fd_ != kNoSocket) os::close(fd_);
    fd_ = kNoSocket;
    // Any unread buffered bytes are dropped along with the handle.
    head_ = tail_ = 0;
    // A later handle must have its receive wait set afresh.
    receiveWaitMs_ = kWaitUnset;
}

void Socket::shutdown() {
    // Unlike close(), this keeps the handle open: a thread blocked on it sees the end, and close()
    // or the destructor still releases it.
    if (fd_ != kNoSocket) os::shutdownBoth(fd_);
}

std::uint16_t Socket::localPort() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Returns 0 when the name cannot be read or the family is neither IPv4 nor IPv6. After
    // listenTcp with port 0, this gives the port the system chose.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

IoResult Socket::connect(const std::string& host, std::uint16_t port, const Deadline& deadline, Socket& out,
                         std::string* error) {
    addrinfo* list = resolve(host, port, SOCK_STREAM, false, error);
    if (!list) return IoResult::Error;
    IoResult result = IoResult::Error;
    std::string last = "no address for " + host;
    // All addresses share one deadline, so a slow first address leaves less time for the rest.
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        const NativeSocket fd = os::open(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd == kNoSocket) {
            last = describeLastError("socket");
            continue;
        }
        // candidate closes the socket on each continue or break, so only the chosen socket
        // survives the loop.
        Socket candidate(fd);
        // A connect that succeeds at once skips the wait entirely.
        if (::connect(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen)) != 0) {
            const Failure why = os::lastError().kind;
            // A non-blocking connect reports InProgress on POSIX or WouldBlock on Winsock. Any
            // other error fails this address, and the next one is tried.
            if (why != Failure::InProgress && why != Failure::WouldBlock) {
                last = describeLastError("cannot connect to " + host + " port " + std::to_string(port));
                continue;
            }
            const IoResult waited = pollFor(fd, true, deadline);
            // A time-out ends the whole loop instead of trying more addresses, since the shared
            // deadline is spent; the result becomes Timeout instead of Error.
            if (waited == IoResult::Timeout) {
                last = "no answer from " + host + " port " + std::to_string(port);
                result = IoResult::Timeout;
                break;
            }
            // After a successful wait the outcome comes from SO_ERROR; after a failed wait, it is
            // the wait's own error code.
            const int failed = waited == IoResult::Ok ? os::connectResult(fd) : os::lastError().code;
            if (waited != IoResult::Ok || failed != 0) {
                last = "cannot connect to " + host + " port " + std::to_string(port) + ": " + os::errorText(failed);
                continue;
            }
        }
        os::setNoDelay(fd);
        out = std::move(candidate);
        ::freeaddrinfo(list);
        return IoResult::Ok;
    }
    ::freeaddrinfo(list);
    if (error) *error = last;
    // The result is Error when every address failed or none was returned, and Timeout when the
    // deadline ran out.
    return result;
}

bool Socket::listenTcp(const std::string& bindAddress, std::uint16_t port, Socket& out, std::string* error) {
    return bindSocket(bindAddress, port, SOCK_STREAM, out, error);
}

bool Socket::bindUdp(const std::string& bindAddress, std::uint16_t port, Socket& out, std::string* error) {
    return bindSocket(bindAddress, port, SOCK_DGRAM, out, error);
}

IoResult Socket::sendAll(std::span<const std::uint8_t> data, const Deadline& deadline) {
    // A single piece goes through sendPieces, so both paths share one retry and wait loop. An
    // empty span sends nothing and returns Ok.
    const std::span<const std::uint8_t> one[] = {data};
    return sendPieces(one, deadline);
}

// Receives what the peer has sent, up to the free room of the buffer (which is empty when called).
IoResult Socket::fill(const Deadline& deadline) {
    // The 64 KiB buffer is allocated only on first use.
    if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
    // Resetting the window drops nothing, because callers only call fill() once every buffered
    // byte has been consumed.
    head_ = tail_ = 0;
    for (;;) {
        const long n = os::receiveSome(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            tail_ = static_cast<std::size_t>(n);
            return IoResult::Ok;
        }
        // A zero-byte receive means the peer closed its side.
        if (n == 0) return IoResult::Closed;
        const Failure why = os::lastError().kind;
        if (why == Failure::Interrupted) continue;
        // Nothing has arrived yet: wait until the socket is readable or the deadline passes, then
        // receive again.
        if (why == Failure::WouldBlock) {
            const IoResult waited = pollFor(fd_, false, deadline);
            if (waited != IoResult::Ok) return waited;
            continue;
        }
        // A reset peer is reported as Closed, like an orderly close.
        return why == Failure::Reset ? IoResult::Closed : IoResult::Error;
    }
}

IoResult Socket::readExact(std::uint8_t* data, std::size_t count, const Deadline& deadline) {
    while (count > 0) {
        // Buffered bytes are consumed first, and the socket is read only when the window is empty.
        // Example: with 10 bytes buffered and count 25, 10 are copied, then fill() runs for the
        // remaining 15.
        if (tail_ > head_) {
            const std::size_t take = std::min(tail_ - head_, count);
            std::memcpy(data, buffer_.data() + head_, take);
            head_ += take;
            data += take;
            count -= take;
            continue;
        }
        // A closed socket still hands out bytes already buffered, and fails only once they run
        // out.
        if (fd_ == kNoSocket) return IoResult::Error;
        const IoResult filled = fill(deadline);
        // On Timeout or Closed, the bytes copied so far stay in data, but the call does not say
        // how many there were.
        if (filled != IoResult::Ok) return filled;
    }
    return IoResult::Ok;
}

IoResult Socket::readSome(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline) {
    got = 0;
    if (max == 0) return IoResult::Ok;
    // Only one fill() is done, so got may be less than max even when more data is on its way.
    if (tail_ == head_) {
        if (fd_ == kNoSocket) return IoResult::Error;
        const IoResult filled = fill(deadline);
        if (filled != IoResult::Ok) return filled;
    }
    got = std::min(tail_ - head_, max);
    std::memcpy(data, buffer_.data() + head_, got);
    head_ += got;
    return IoResult::Ok;
}

IoResult Socket::waitReadable(const Deadline& deadline) {
    // Buffered bytes count as readable without asking the system.
    if (tail_ > head_) return IoResult::Ok;
    if (fd_ == kNoSocket) return IoResult::Error;
    return pollFor(fd_, false, deadline);
}

IoResult Socket::sendPieces(std::span<const std::span<const std::uint8_t>> pieces, const Deadline& deadline) {
    // Empty pieces are skipped and do not count toward the eight. More than eight non-empty pieces
    // fail with Error before anything is sent.
    constexpr std::size_t kMaxPieces = 8;
    os::Piece left[kMaxPieces];
    std::size_t count = 0;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        if (count == kMaxPieces) return IoResult::Error;
        left[count++] = os::Piece{piece.data(), piece.size()};
    }
    std::size_t first = 0;
    while (first < count) {
        const long n = os::sendPieces(fd_, left + first, count - first);
        if (n > 0) {
            // Drop what went out; a piece sent in part goes on from where it stopped.
            auto sent = static_cast<std::size_t>(n);
            while (first < count && sent >= left[first].size) sent -= left[first++].size;
            // Example: pieces of 4 and 10 bytes with n = 7. The first piece is dropped, leaving
            // sent at 3, so the second piece resumes 3 bytes in with 7 left.
            if (first < count) {
                left[first].data += sent;
                left[first].size -= sent;
            }
            continue;
        }
        // A zero return from send is treated as Other and ends in Error.
        const Failure why = n < 0 ? os::lastError().kind : Failure::Other;
        if (why == Failure::Interrupted) continue;
        if (why == Failure::WouldBlock) {
            const IoResult waited = pollFor(fd_, true, deadline);
            if (waited != IoResult::Ok) return waited;
            continue;
        }
        return why == Failure::Reset ? IoResult::Closed : IoResult::Error;
    }
    return IoResult::Ok;
}

namespace {
// Whether the wait the system holds serves a deadline wantedMs away: it may end a little early (the loop
// waits again for the rest) but never more than a rounding late.
bool waitServes(int heldMs, int wantedMs) {
    // -1 (no time-out) matches only -1. kWaitUnset (-2) fails both tests, so the first call after
    // a reset always sets a wait.
    if (heldMs == -1 || wantedMs == -1) return heldMs == wantedMs;
    // Example: for wanted 1000, a held wait from 936 to 1002 serves, since 936 + 2 + 62 >= 1000.
    // For wanted 100, the range is 92 to 102.
    return heldMs > 0 && heldMs <= wantedMs + 2 && heldMs + 2 + wantedMs / 16 >= wantedMs;
}
}  // namespace

IoResult Socket::receiveWaiting(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline) {
    got = 0;
    if (max == 0) return IoResult::Ok;
    // Bytes left in the buffer by readSome or readExact are returned first, with no system call.
    if (tail_ > head_) {
        got = std::min(tail_ - head_, max);
        std::memcpy(data, buffer_.data() + head_, got);
        head_ += got;
        return IoResult::Ok;
    }
    if (fd_ == kNoSocket) return IoResult::Error;
    for (;;) {
        const int wantedMs = deadline.pollMs();
        // When the deadline has passed, wantedMs is 0 and the held wait stays as it is, so the
        // call only checks for data. Otherwise the wait is set only when the held one does not
        // serve, which saves a system call when deadlines repeat.
        if (wantedMs != 0 && !waitServes(receiveWaitMs_, wantedMs)) {
            if (!os::setReceiveWait(fd_, wantedMs)) return IoResult::Error;
            receiveWaitMs_ = wantedMs;
        }
        // On Windows this waits in select() for wantedMs, and a time-out comes back as WouldBlock.
        const long n = os::receiveWaiting(fd_, data, max, wantedMs);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::Ok;
        }
        if (n == 0) return IoResult::Closed;
        const Failure why = os::lastError().kind;
        if (why == Failure::Interrupted) continue;
        if (why == Failure::WouldBlock) {
            // If no wait was asked for, or the deadline has passed, the ended wait is a Timeout.
            if (wantedMs == 0 || deadline.passed()) return IoResult::Timeout;
            // The wait ended before the deadline: set it again for what is left.
            receiveWaitMs_ = kWaitUnset;
            continue;
        }
        return why == Failure::Reset ? IoResult::Closed : IoResult::Error;
    }
}

IoResult Socket::accept(Socket& out, const Deadline& deadline) {
    for (;;) {
        // The listening socket is non-blocking, so accept returns at once when no connection is
        // pending.
        const NativeSocket fd = os::accept(fd_);
        if (fd != kNoSocket) {
            os::setNoDelay(fd);
            out = Socket(fd);
            return IoResult::Ok;
        }
        const Failure why = os::lastError().kind;
        // Aborted is a connection the peer dropped before it was accepted; the loop moves on to
        // the next one instead of failing.
        if (why == Failure::Interrupted || why == Failure::Aborted) continue;
        if (why != Failure::WouldBlock) return IoResult::Error;
        const IoResult waited = pollFor(fd_, false, deadline);
        if (waited != IoResult::Ok) return waited;
    }
}

IoResult MemorySource::receive(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline&) {
    // got is the least of the request, the piece size and what is left; the constructor turns a
    // piece of 0 into 1. Example: with 10 bytes left, piece 4 and max 100, got is 4.
    got = std::min({max, piece_, remaining()});
    // Past the end, a nonzero request gets Closed, while a request for zero bytes is Ok.
    if (got == 0) return max == 0 ? IoResult::Ok : IoResult::Closed;
    std::memcpy(data, data_.data() + pos_, got);
    pos_ += got;
    return IoResult::Ok;
}

}  // namespace ferrowynd::net
