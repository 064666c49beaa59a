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

}  // namespace ferrowynd::net::os
