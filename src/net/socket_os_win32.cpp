// Winsock on Windows.
#ifdef _WIN32

#include "net/socket_os.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// Defined here when the system headers lack it, so open() can still ask that the new handle not
// pass to child processes.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace ferrowynd::net::os {

// Maps the calling thread's last Winsock error to the Failure kinds the socket loops branch on,
// keeping the raw code for message text. Both WSAEINPROGRESS and WSAEALREADY count as a connect
// still under way, and a shut-down socket is treated like a reset peer.
LastError lastError() {
    const int e = ::WSAGetLastError();
    switch (e) {
        case WSAEINTR: return {Failure::Interrupted, e};
        case WSAEWOULDBLOCK: return {Failure::WouldBlock, e};
        case WSAEINPROGRESS:
        case WSAEALREADY: return {Failure::InProgress, e};
        case WSAECONNRESET:
        case WSAESHUTDOWN: return {Failure::Reset, e};
        case WSAECONNABORTED: return {Failure::Aborted, e};
        default: return {Failure::Other, e};
    }
}

std::string errorText(int code) {
    char buf[512] = {};
    // FormatMessageA returns the number of characters written, or 0 on failure, so an unknown code
    // leaves text empty and the caller gets "error <code>" instead.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, buf, static_cast<DWORD>(sizeof buf), nullptr);
    std::string text(buf, n);
    // System messages end in a period and CRLF; trimming them lets the text follow "what: " on one
    // line.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

// getaddrinfo() answers with Winsock's own error codes.
std::string resolveErrorText(int rc) { return errorText(rc); }

bool ready(std::string* error) {
    // call_once runs WSAStartup once per process even when threads race here. A failed start is
    // remembered, and every later call reports it.
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0 && error) *error = "Windows sockets cannot be started: " + errorText(started);
    return started == 0;
}

NativeSocket open(int family, int socktype, int protocol) {
    // Every socket creation passes through ready(), so no caller needs its own WSAStartup.
    if (!ready(nullptr)) return kNoSocket;
    const SOCKET s =
        ::WSASocketW(family, socktype, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return kNoSocket;
    u_long nonBlocking = 1;
    // Sockets are made non-blocking at once, because the callers' loops expect WouldBlock and then
    // wait in select().
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        // closesocket may overwrite the thread's error, so the ioctlsocket error is saved and put
        // back for lastError().
        const int e = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(e);
        return kNoSocket;
    }
    return static_cast<NativeSocket>(s);
}

void close(NativeSocket s) { ::closesocket(static_cast<SOCKET>(s)); }
void shutdownBoth(NativeSocket s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

void setNoDelay(NativeSocket s) {
    BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// SO_REUSEADDR on Windows lets another program take a port in use; the exclusive form is the safe one.
void setReuseAddress(NativeSocket s) {
    BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
}

NativeSocket accept(NativeSocket listening) {
    // The null address arguments mean the peer's address is not asked for.
    const SOCKET s = ::accept(static_cast<SOCKET>(listening), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    // An accepted socket takes the listening one's non-blocking mode; inheritance is switched off here.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<NativeSocket>(s);
}

int connectResult(NativeSocket s) {
    int soError = 0;
    int len = sizeof soError;
    // A finished connect leaves its outcome in SO_ERROR, 0 on success. If getsockopt itself fails,
    // its own nonzero error code is returned instead.
    if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
        return ::WSAGetLastError();
    return soError;
}

// select() rather than WSAPoll(), which does not report a refused connection on some Windows versions.
IoResult waitFor(NativeSocket s, bool forWrite, int timeoutMs) {
    // The socket goes in the read or write set and also in the except set, because Winsock reports
    // a failed non-blocking connect only through the except set.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(s), &ready);
    FD_SET(static_cast<SOCKET>(s), &failed);
    timeval tv{};
    // Example: timeoutMs 2500 gives 2 s and 500000 µs.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores the first argument. A negative timeout passes a null timeval, which waits
    // without limit. A mark in either set counts as Ok, so the caller learns the real outcome from
    // connectResult or the next send/recv.
    const int n =
        ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, timeoutMs < 0 ? nullptr : &tv);
    if (n > 0) return IoResult::Ok;
    return n == 0 ? IoResult::Timeout : IoResult::Error;
}

long sendSome(NativeSocket s, const std::uint8_t* data, std::size_t count) {
    // send and recv take an int length, so a larger count is capped at INT_MAX and the callers'
    // loops move the rest later.
    const int n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    return ::send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), n, 0);
}

long receiveSome(NativeSocket s, std::uint8_t* data, std::size_t count) {
    const int n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    return ::recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(data), n, 0);
}

long sendPieces(NativeSocket s, const Piece* pieces, std::size_t count) {
    // At most eight buffers are gathered per call; pieces past the eighth wait for the next call.
    // The const_cast is needed only because WSABUF's pointer is not const; WSASend only reads it.
    WSABUF buffers[8];
    const std::size_t n = std::min<std::size_t>(count, std::size(buffers));
    for (std::size_t i = 0; i < n; ++i) {
        buffers[i].len = static_cast<ULONG>(std::min<std::size_t>(pieces[i].size, INT_MAX));
        buffers[i].buf = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pieces[i].data));
    }
    DWORD sent = 0;
    // WSASend returns 0 and puts the byte count in sent. SOCKET_ERROR becomes -1, and the reason
    // stays in WSAGetLastError.
    if (::WSASend(static_cast<SOCKET>(s), buffers, static_cast<DWORD>(n), &sent, 0, nullptr, nullptr) != 0) return -1;
    return static_cast<long>(sent);
}

// The socket stays non-blocking: receiveWaiting() waits in select() (see the header).
bool setReceiveWait(NativeSocket, int) { return true; }

long receiveWaiting(NativeSocket s, std::uint8_t* data, std::size_t count, int timeoutMs) {
    // A zero timeout skips select and tries recv at once, which gives WouldBlock when nothing has
    // arrived.
    if (timeoutMs != 0) {
        const IoResult ready = waitFor(s, false, timeoutMs);
        // A timed-out select sets WSAEWOULDBLOCK by hand, so Socket::receiveWaiting reads it as a
        // wait that ran out, as with a POSIX receive time-out.
        if (ready == IoResult::Timeout) {
            ::WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
        if (ready != IoResult::Ok) return -1;
    }
    return receiveSome(s, data, count);
}

}  // namespace ferrowynd::net::os

#endif
