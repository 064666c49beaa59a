// TCP and UDP sockets with deadlines: a wait goes through poll() (select() on Windows), or for the
// client's receiveWaiting through the socket's own receive time-out, so a silent peer costs no more
// than the time-out its caller gave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ferrowynd::net {

using Clock = std::chrono::steady_clock;

// The operating system's handle of a socket: a descriptor on POSIX, a SOCKET (pointer-sized) on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

class Deadline {
public:
    static Deadline never() { return Deadline(); }
    static Deadline afterMs(std::uint64_t ms) { return Deadline(Clock::now() + std::chrono::milliseconds(ms)); }
    // The VISA time-out value: VI_TMO_INFINITE waits for ever.
    static Deadline forVisaTimeout(std::uint32_t ms);
    bool passed() const { return at_ && Clock::now() >= *at_; }
    bool isNever() const { return !at_; }
    // What to give poll(): -1 for never, 0 once passed.
    int pollMs() const;

private:
    Deadline() = default;
    explicit Deadline(Clock::time_point at) : at_(at) {}
    std::optional<Clock::time_point> at_;
};

enum class IoResult { Ok, Timeout, Closed, Error };

// Where a record reader takes its bytes from: a socket, or memory in tests and fuzzing. receive reads
// what has arrived, at least one byte, at most max, waiting for the first until the deadline.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual IoResult receive(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline) = 0;
};

class Socket final : public ByteStream {
public:
    Socket() = default;
    explicit Socket(NativeSocket fd);
    ~Socket() override;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A TCP connection to host:port (name or numeric address), with TCP_NODELAY.
    static IoResult connect(const std::string& host, std::uint16_t port, const Deadline& deadline, Socket& out,
                            std::string* error);
    // A listening TCP socket (port 0: the system picks one) or a bound UDP socket.
    static bool listenTcp(const std::string& bindAddress, std::uint16_t port, Socket& out, std::string* error);
    static bool bindUdp(const std::string& bindAddress, std::uint16_t port, Socket& out, std::string* error);

    IoResult sendAll(std::span<const std::uint8_t> data, const Deadline& deadline);
    IoResult readExact(std::uint8_t* data, std::size_t count, const Deadline& deadline);
    // Reads what has arrived, at least one byte, at most max; waits for the first until the deadline.
    IoResult readSome(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline);
    // Waits until a byte can be read (or the peer has gone).
    IoResult waitReadable(const Deadline& deadline);
    // The client's pair, two system calls per round trip. sendPieces sends up to eight pieces in order
    // as one stream, gathered, without copying them. receiveWaiting reads what has arrived, at least one byte,
    // at most max, waiting in recv() itself until the deadline. After the first receiveWaiting the
    // socket blocks on POSIX: use these two on it from then on.
    IoResult sendPieces(std::span<const std::span<const std::uint8_t>> pieces, const Deadline& deadline);
    IoResult receiveWaiting(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline);
    // A record reader's receive is receiveWaiting.
    IoResult receive(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline) override {
        return receiveWaiting(data, max, got, deadline);
    }
    // Accepts one connection on a listening socket; Timeout when none came.
    IoResult accept(Socket& out, const Deadline& deadline);

    bool valid() const { return fd_ != kNoSocket; }
    NativeSocket fd() const { return fd_; }
    std::uint16_t localPort() const;
    // Ends both directions: a thread blocked in poll() on this socket wakes up.
    void shutdown();
    void close();

private:
    IoResult fill(const Deadline& deadline);
    NativeSocket fd_ = kNoSocket;
    std::vector<std::uint8_t> buffer_;  // received bytes; [head_, tail_) not yet consumed
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    // The wait receiveWaiting last gave the system (kWaitUnset: none yet), kept so it is set again
    // only when the time-out changes.
    static constexpr int kWaitUnset = -2;
    int receiveWaitMs_ = kWaitUnset;
};

// Memory as a byte stream (tests, fuzzing), handed out in pieces of at most piece bytes; past its end
// the stream is Closed.
class MemorySource final : public ByteStream {
public:
    explicit MemorySource(std::span<const std::uint8_t> data, std::size_t piece = SIZE_MAX)
        : data_(data), piece_(piece == 0 ? 1 : piece) {}
    IoResult receive(std::uint8_t* data, std::size_t max, std::size_t& got, const Deadline& deadline) override;
    std::size_t remaining() const { return data_.size() - pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

}  // namespace ferrowynd::net
