// The operating system's sockets behind one small set of calls: BSD sockets on POSIX
// (socket_os_posix.cpp), Winsock on Windows (socket_os_win32.cpp). Everything above works on these.
#pragma once

#include "net/tcp_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrowynd::net::os {

// What the last failed call of this thread means to the callers.
enum class Failure { Interrupted, WouldBlock, InProgress, Reset, Aborted, Other };
struct LastError {
    Failure kind = Failure::Other;
    int code = 0;  // errno, or the Winsock error
};
LastError lastError();
std::string errorText(int code);
// The text of a getaddrinfo() result.
std::string resolveErrorText(int rc);

// Winsock wants starting once per process; on POSIX there is nothing to do. False with *error set when
// the system has no sockets for us.
bool ready(std::string* error);

// A non-blocking socket that child processes do not inherit; kNoSocket on failure.
NativeSocket open(int family, int socktype, int protocol);
void close(NativeSocket s);
void shutdownBoth(NativeSocket s);
void setNoDelay(NativeSocket s);
void setReuseAddress(NativeSocket s);
// A non-blocking accepted connection, or kNoSocket with lastError() telling why.
NativeSocket accept(NativeSocket listening);
// The outcome of a non-blocking connect() once the socket turned writable: 0 or the error code.
int connectResult(NativeSocket s);

// Waits up to timeoutMs (-1: for ever) until the socket is readable (or writable); Ok also when the peer
// has gone or the connection failed: the next call tells which.
IoResult waitFor(NativeSocket s, bool forWrite, int timeoutMs);

// One send()/recv() without SIGPIPE; the count, or -1 with lastError() telling why.
long sendSome(NativeSocket s, const std::uint8_t* data, std::size_t count);
long receiveSome(NativeSocket s, std::uint8_t* data, std::size_t count);

// The client's calls, two system calls per round trip: one gathered send, then one receive that waits
// in the kernel.
struct Piece {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
// Sends what it can of the pieces, in order, in one call that never waits and raises no SIGPIPE; the
// count, or -1 with lastError() telling why.
long sendPieces(NativeSocket s, const Piece* pieces, std::size_t count);
// Makes receiveWaiting() wait up to timeoutMs (> 0, or -1 for ever) for the first byte. On POSIX the
// socket turns blocking with SO_RCVTIMEO (sends stay non-blocking per call). Windows keeps the socket
// non-blocking and waits in select(): a Winsock recv() that times out leaves the connection in an
// undefined state, and a timed-out call must leave ours usable.
bool setReceiveWait(NativeSocket s, int timeoutMs);
// One recv(): with timeoutMs 0 it does not wait; otherwise it waits as setReceiveWait() said (Windows:
// timeoutMs). The count, 0 at the peer's end, or -1 with lastError() (WouldBlock: the wait ran out).
long receiveWaiting(NativeSocket s, std::uint8_t* data, std::size_t count, int timeoutMs);

}  // namespace ferrowynd::net::os
