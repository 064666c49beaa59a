// The interrupt channel: one connection back to the client, and a thread that sends its calls.
#include "sim/vxi11_interrupts.h"

#include "net/rpc_message.h"
#include "net/rpc_record.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrowynd::sim {

namespace {

// A call the client's service does not take in this time is dropped, and the channel with it.
constexpr std::uint64_t kSendMs = 2000;
// How long a TCP connect to the client's interrupt service may take.
constexpr std::uint64_t kConnectMs = 2000;

// The address is held in host order; htonl puts it in network order for inet_ntop, producing the
// dotted text that Socket::connect takes.
std::string dottedAddress(std::uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// close() stops and joins the sender thread before any member is destroyed.
InterruptChannel::~InterruptChannel() { close(); }

// Any earlier channel is closed first, with its thread joined, so at most one sender thread runs.
// The connect happens outside the lock, so post() and isOpen() are not held up by it. On failure
// the result is false and the channel stays closed.
bool InterruptChannel::open(std::uint32_t address, std::uint16_t port, std::uint32_t program, std::uint32_t version,
                            bool udp) {
    close();
    net::Socket socket;
    if (udp) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        // The UDP socket is connected so that each later send() needs no address and reaches only
        // this service.
        socket = net::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket.valid() || ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return false;
    } else if (net::Socket::connect(dottedAddress(address), port, net::Deadline::afterMs(kConnectMs), socket,
                                    nullptr) != net::IoResult::Ok) {
        return false;
    }
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
    udp_ = udp;
    program_ = program;
    version_ = version;
    open_ = true;
    stopping_ = false;
    // run() starts by taking mutex_, so it waits until open() has released it.
    thread_ = std::thread(&InterruptChannel::run, this);
    return true;
}

bool InterruptChannel::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Under the lock: marks the channel closed, drops queued calls and shuts the socket down so a send
// in progress fails at once. The lock is released before the join because run() needs it. The
// socket is closed only after the thread has ended, so its descriptor is never reused under a
// running send. On a channel that was never opened, the thread is not joinable and nothing waits.
void InterruptChannel::close() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        stopping_ = true;
        queue_.clear();
        if (socket_.valid()) ::shutdown(socket_.fd(), SHUT_RDWR);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    socket_.close();
}

// A handle posted while the channel is closed is dropped.
void InterruptChannel::post(std::string handle) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        queue_.push_back(std::move(handle));
    }
    wake_.notify_all();
}

// Waits until a call is queued or a stop is asked for; stopping wins even with calls still queued.
// Each call gets the next xid_ and is built under the lock, then the lock is released for the
// network I/O so that post() never waits on the client.
void InterruptChannel::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::string handle = std::move(queue_.front());
        queue_.pop_front();
        xdr::Writer call;
        rpc::encodeCall(call, {++xid_, program_, version_, kDeviceIntrSrq});
        call.opaque(handle);
        lock.unlock();
        // The service's replies (a void result each) are read and dropped; none is waited for.
        std::uint8_t replies[512];
        // Replies are drained without blocking so they cannot fill the receive buffer.
        while (::recv(socket_.fd(), replies, sizeof replies, MSG_DONTWAIT) > 0) {}
        bool sent = false;
        // Over UDP one datagram carries the whole call with no record mark, and it counts as sent
        // only when every byte went out; over TCP the call follows a mark flagged as the last
        // fragment.
        if (udp_) {
            sent = ::send(socket_.fd(), call.bytes().data(), call.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(call.size());
        } else {
            const auto mark = rpc::encodeMark(call.size(), true);
            const std::span<const std::uint8_t> pieces[] = {mark, call.bytes()};
            sent = socket_.sendPieces(pieces, net::Deadline::afterMs(kSendMs)) == net::IoResult::Ok;
        }
        lock.lock();
        // After a failed send the thread ends on its own; thread_ stays joinable until close(),
        // open() or the destructor joins it.
        if (!sent) {
            // The client's service is gone: the channel is, too.
            open_ = false;
            queue_.clear();
            return;
        }
    }
}

}  // namespace ferrowynd::sim
