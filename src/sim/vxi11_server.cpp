// The VXI-11 server: a thread accepts connections, answers the portmapper over UDP and watches the
// connections that have a call in progress for a client that hangs up; each connection has a thread of
// its own that reads one call at a time and answers it.
#include "sim/vxi11_server.h"

#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/tcp_socket.h"
#include "net/vxi11_protocol.h"
#include "sim/vxi11_call_stream.h"
#include "sim/vxi11_procedures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace ferrowynd::sim {

using namespace visa;
namespace vx = ferrowynd::vxi11;

namespace {

constexpr std::uint64_t kReplyMs = 10000;
// A call is waited for without end, but once its first byte has come it must arrive whole in this time.
constexpr std::uint64_t kCallRecordMs = 10000;
// A call above its bound is read and dropped (and answered, for a device_write too long for
// maxRecvSize) up to this size; a larger one ends the connection, as nobody sends that much by mistake.
constexpr std::size_t kMaxDroppedCall = 64 * 1024 * 1024;
// Each channel has slots of its own, so clients of the core channel never keep out the abort channel
// (which ends their waits) or the portmapper.
constexpr std::size_t kAbortConnections = 32;
constexpr std::size_t kPortmapConnections = 16;
// How often the connections with a call in progress are looked at for a client that hung up.
constexpr int kWatchMs = 100;
// A connection's thread waits on its socket or in a call: little stack, so that many fit a small
// address space.
constexpr std::size_t kConnectionStack = 512 * 1024;
// Calls other than device_write are small.
constexpr std::size_t kCallOverhead = 1024;
constexpr std::size_t kMaxUdpDatagram = 1500;
// What the transcript says of the links of an idle connection that made room for a new client.
constexpr const char* kDisplaced = "idle connection closed to make room for a new client";

enum class Role { Core, Abort, Portmap };

using Clock = std::chrono::steady_clock;

}  // namespace

struct Vxi11Server::Impl {
    Impl(std::shared_ptr<Transport> transport, DeviceResolver resolver, Options o)
        : options(std::move(o)),
          procedures(std::move(transport), std::move(resolver),
                     {options.maxRecvSize, options.maxLinks, options.replyBudget}) {}

    Options options;
    Vxi11Procedures procedures;

    net::Socket coreListener, abortListener, portmapListener, portmapUdp;
    int wakeFd = -1;
    std::thread acceptThread;
    std::atomic<bool> running{false};

    struct Connection {
        std::uint64_t id = 0;
        Role role = Role::Core;
        pthread_t thread{};
        // What the accept thread reads and sets of a connection while its thread serves it.
        std::mutex mutex;
        int fd = -1;             // for shutdown(); -1 once the thread closed it
        bool inCall = false;     // a call has been read and is not yet answered
        bool closing = false;    // no further call is served
        bool displaced = false;  // closed to make room for a new client
        Clock::time_point idleSince = Clock::now();
        std::atomic<bool> hungUp{false};
        std::atomic<bool> done{false};
    };
    // Added and removed by the accept thread only; stop() takes what is left.
    mutable std::mutex connMutex;
    std::list<Connection> connections;
    std::uint64_t nextConnection = 1;

    struct ThreadStart {
        Impl* impl;
        Connection* conn;
        net::Socket socket;
    };
    static void* runConnection(void* arg);

    void acceptLoop();
    void admit(net::Socket client, Role role);
    void reap();
    void hangUp(Connection& conn);
    void serveConnection(Connection& conn, net::Socket socket);
    void answerUdp();
    // Fills reply with the whole RPC reply to one call; false when the connection is to be dropped
    // without an answer instead. truncated: call is only the first part of one above the bound.
    bool dispatch(Role role, std::span<const std::uint8_t> call, bool truncated, Client& client, xdr::Writer& reply);
    CallOutcome portmap(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out);
    std::vector<portmap::Mapping> mappings();
};

namespace {

std::uint32_t programOf(Role role) {
    switch (role) {
        case Role::Core: return vx::kCoreProgram;
        case Role::Abort: return vx::kAbortProgram;
        case Role::Portmap: return portmap::kProgram;
    }
    return 0;
}

std::uint32_t versionOf(Role role) { return role == Role::Portmap ? portmap::kVersion : vx::kVersion; }

// The most a call of this role may hold.
std::size_t maxCall(Role role, std::uint32_t maxRecvSize) {
    return role == Role::Core ? std::size_t{maxRecvSize} + kCallOverhead : kCallOverhead;
}

// The client's IPv4 address, host order; 0 for any other kind.
std::uint32_t peerAddress(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr);
}

}  // namespace

// What the portmapper has registered: itself over TCP (and UDP when it has that port) and the two channels.
std::vector<portmap::Mapping> Vxi11Server::Impl::mappings() {
    std::vector<portmap::Mapping> list;
    if (portmapListener.valid()) {
        list.push_back({portmap::kProgram, portmap::kVersion, portmap::kProtoTcp, portmapListener.localPort()});
        if (portmapUdp.valid())
            list.push_back({portmap::kProgram, portmap::kVersion, portmap::kProtoUdp, portmapUdp.localPort()});
    }
    list.push_back({vx::kCoreProgram, vx::kVersion, portmap::kProtoTcp, coreListener.localPort()});
    list.push_back({vx::kAbortProgram, vx::kVersion, portmap::kProtoTcp, abortListener.localPort()});
    return list;
}

CallOutcome Vxi11Server::Impl::portmap(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out) {
    if (procedure == portmap::kProcNull) return in.atEnd() ? CallOutcome::Success : CallOutcome::GarbageArgs;
    if (procedure == portmap::kProcDump) {
        if (!in.atEnd()) return CallOutcome::GarbageArgs;
        // A list as XDR optional data: each entry behind "one follows", then "none follows".
        for (const portmap::Mapping& m : mappings()) {
            out.boolean(true);
            portmap::encode(out, m);
        }
        out.boolean(false);
        return CallOutcome::Success;
    }
    if (procedure != portmap::kProcGetPort) return CallOutcome::ProcUnavail;
    portmap::Mapping asked;
    if (!portmap::decode(in, asked)) return CallOutcome::GarbageArgs;
    std::uint32_t port = 0;
    for (const portmap::Mapping& m : mappings())
        if (m.program == asked.program && m.version == asked.version && m.protocol == asked.protocol) port = m.port;
    out.u32(port);
    return CallOutcome::Success;
}

bool Vxi11Server::Impl::dispatch(Role role, std::span<const std::uint8_t> call, bool truncated, Client& client,
                                 xdr::Writer& reply) {
    reply.clear();
    xdr::Reader in(call);
    rpc::CallHeader header;
    switch (rpc::decodeCall(in, header)) {
        case rpc::CallDecode::NotACall: return false;  // no transaction id we could trust
        case rpc::CallDecode::RpcMismatch: rpc::encodeRpcMismatch(reply, header.xid); return true;
        case rpc::CallDecode::Ok: break;
    }
    if (header.program != programOf(role)) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProgUnavail);
        return true;
    }
    if (header.version != versionOf(role)) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProgMismatch, versionOf(role), versionOf(role));
        return true;
    }
    // Of a call above the bound only a device_write can be understood: it gets the parameter error.
    if (truncated && !(role == Role::Core && header.procedure == vx::kDeviceWrite)) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::GarbageArgs);
        return true;
    }
    // The results go straight behind an accepted header; a call that fails is answered afresh.
    rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::Success);
    CallOutcome outcome = CallOutcome::Success;
    try {
        if (header.procedure == 0) {
            // Every ONC RPC program answers its null procedure: no arguments, no results.
            outcome = in.atEnd() ? CallOutcome::Success : CallOutcome::GarbageArgs;
        } else if (role == Role::Core) {
            outcome = procedures.core(header.procedure, in, client, reply);
        } else if (role == Role::Abort) {
            outcome = procedures.abort(header.procedure, in, reply);
        } else {
            outcome = portmap(header.procedure, in, reply);
        }
    } catch (const std::bad_alloc&) {
        // Memory ran out for this call: it ends, the server goes on.
        reply.clear();
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::SystemErr);
        return true;
    }
    if (outcome != CallOutcome::Success) reply.clear();
    switch (outcome) {
        case CallOutcome::Drop: return false;
        case CallOutcome::ProcUnavail: rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProcUnavail); break;
        case CallOutcome::GarbageArgs: rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::GarbageArgs); break;
        case CallOutcome::Success: break;
    }
    return true;
}

namespace {

// Sends one reply as a record: its mark and the reply in one call, without joining them first.
bool sendReply(net::Socket& socket, std::span<const std::uint8_t> reply) {
    const auto mark = rpc::encodeMark(reply.size(), true);
    const std::span<const std::uint8_t> pieces[] = {mark, reply};
    return socket.sendPieces(pieces, net::Deadline::afterMs(kReplyMs)) == net::IoResult::Ok;
}

// A reply buffer grown past this by a large reply is given back once that reply has gone out.
constexpr std::size_t kKeptReplyBuffer = 64 * 1024;

}  // namespace

void Vxi11Server::Impl::serveConnection(Connection& conn, net::Socket socket) {
    Client client;
    client.id = conn.id;
    client.peerAddress = peerAddress(socket.fd());
    client.hungUp = &conn.hungUp;
    xdr::Writer reply;
    const std::size_t limit = maxCall(conn.role, options.maxRecvSize);
    CallStream stream(socket);
    rpc::RecordReader reader;
    while (running) {
        std::span<const std::uint8_t> call;
        bool truncated = false;
        rpc::RecordStatus got = rpc::RecordStatus::Error;
        try {
            got =
                reader.next(stream, {kMaxDroppedCall, limit}, {net::Deadline::never(), kCallRecordMs}, call, truncated);
        } catch (const std::bad_alloc&) {
            break;
        }
        if (got != rpc::RecordStatus::Ok) break;
        {
            // A connection closed to make room never starts the call it had just received.
            std::lock_guard lock(conn.mutex);
            if (conn.closing) break;
            conn.inCall = true;
        }
        const bool answered = dispatch(conn.role, call, truncated, client, reply);
        {
            // Idle from here: a client that has its reply may find this connection making room at once
            // for a new one; its reply still goes out (making room shuts the receiving side only).
            std::lock_guard lock(conn.mutex);
            conn.inCall = false;
            conn.idleSince = Clock::now();
        }
        if (!answered || !sendReply(socket, reply.bytes())) break;
        reader.release();
        if (reply.bytes().capacity() > kKeptReplyBuffer) reply = xdr::Writer();
    }
    bool displaced = false;
    {
        std::lock_guard lock(conn.mutex);
        conn.closing = true;
        displaced = conn.displaced;
    }
    // A client that vanished leaves its links behind: they go with its connection.
    procedures.closeAll(client, displaced ? kDisplaced : "");
    {
        std::lock_guard lock(conn.mutex);
        conn.fd = -1;
        socket.close();
    }
    conn.done = true;
}

void Vxi11Server::Impl::answerUdp() {
    std::uint8_t datagram[kMaxUdpDatagram];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(portmapUdp.fd(), datagram, sizeof datagram, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) return;
    Client none;
    xdr::Writer reply;
    if (!dispatch(Role::Portmap, std::span<const std::uint8_t>(datagram, static_cast<std::size_t>(n)), false, none,
                  reply))
        return;
    ::sendto(portmapUdp.fd(), reply.bytes().data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
             fromLen);
}

// connMutex is held.
void Vxi11Server::Impl::reap() {
    connections.remove_if([](Connection& c) {
        if (!c.done) return false;
        pthread_join(c.thread, nullptr);
        return true;
    });
}

// The client hung up while a call of its waits: the call ends now, and with the connection its links,
// locks and slot.
void Vxi11Server::Impl::hangUp(Connection& conn) {
    {
        std::lock_guard lock(conn.mutex);
        if (conn.fd < 0 || conn.hungUp) return;
        conn.hungUp = true;
        conn.closing = true;
        ::shutdown(conn.fd, SHUT_RDWR);
    }
    procedures.hangUp(conn.id);
}

void* Vxi11Server::Impl::runConnection(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    start->impl->serveConnection(*start->conn, std::move(start->socket));
    return nullptr;
}

// connMutex is not held.
void Vxi11Server::Impl::admit(net::Socket client, Role role) {
    const std::size_t limit = role == Role::Core    ? options.maxCoreConnections
                              : role == Role::Abort ? kAbortConnections
                                                    : kPortmapConnections;
    std::lock_guard lock(connMutex);
    reap();
    std::size_t open = 0;
    Connection* idlest = nullptr;
    for (Connection& c : connections) {
        if (c.role != role) continue;
        std::lock_guard connLock(c.mutex);
        if (c.closing) continue;
        ++open;
        if (!c.inCall && (!idlest || c.idleSince < idlest->idleSince)) idlest = &c;
    }
    if (open >= limit) {
        // Every slot has a call in progress: refused (the socket closes here).
        if (!idlest) return;
        std::lock_guard connLock(idlest->mutex);
        idlest->closing = idlest->displaced = true;
        if (idlest->fd >= 0) ::shutdown(idlest->fd, SHUT_RD);
    }
    const int fd = client.fd();
    auto start = std::make_unique<ThreadStart>(ThreadStart{this, nullptr, std::move(client)});
    Connection& conn = connections.emplace_back();
    conn.id = nextConnection++;
    conn.role = role;
    conn.fd = fd;
    start->conn = &conn;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    const int started = pthread_create(&conn.thread, &attr, &Impl::runConnection, start.get());
    pthread_attr_destroy(&attr);
    if (started == 0)
        start.release();  // the thread's now
    else
        connections.pop_back();  // no thread to be had: refused like a connection beyond the slots
}

void Vxi11Server::Impl::acceptLoop() {
    struct Listener {
        net::Socket* socket;
        Role role;
    };
    std::vector<Listener> listeners{{&coreListener, Role::Core}, {&abortListener, Role::Abort}};
    if (portmapListener.valid()) listeners.push_back({&portmapListener, Role::Portmap});
    while (running) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd, POLLIN, 0});
        for (const Listener& l : listeners) fds.push_back({l.socket->fd(), POLLIN, 0});
        if (portmapUdp.valid()) fds.push_back({portmapUdp.fd(), POLLIN, 0});
        const std::size_t firstWatched = fds.size();
        // A call in progress is watched for its client hanging up (without reading what it sends).
        std::vector<Connection*> watched;
        int timeout = -1;
        {
            std::lock_guard lock(connMutex);
            reap();
            if (!connections.empty()) timeout = kWatchMs;
            for (Connection& c : connections) {
                std::lock_guard connLock(c.mutex);
                if (!c.inCall || c.hungUp || c.fd < 0) continue;
                fds.push_back({c.fd, POLLRDHUP, 0});
                watched.push_back(&c);
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (!running) break;
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (fds[firstWatched + i].revents & (POLLRDHUP | POLLHUP | POLLERR)) hangUp(*watched[i]);
        if (portmapUdp.valid() && (fds[firstWatched - 1].revents & POLLIN)) answerUdp();
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (!(fds[i + 1].revents & POLLIN)) continue;
            net::Socket client;
            if (listeners[i].socket->accept(client, net::Deadline::afterMs(0)) != net::IoResult::Ok) continue;
            try {
                admit(std::move(client), listeners[i].role);
            } catch (const std::bad_alloc&) {
                // No memory for one more client: it is refused, the others are served on.
            }
        }
    }
}

Vxi11Server::Vxi11Server(std::shared_ptr<Transport> transport, DeviceResolver resolver, Options options)
    : impl_(std::make_unique<Impl>(std::move(transport), std::move(resolver), std::move(options))) {}

Vxi11Server::~Vxi11Server() { stop(); }

bool Vxi11Server::start(std::string* error) {
    Impl& d = *impl_;
    if (d.running) return true;
    if (!net::Socket::listenTcp(d.options.bindAddress, d.options.corePort, d.coreListener, error)) return false;
    if (!net::Socket::listenTcp(d.options.bindAddress, 0, d.abortListener, error)) return false;
    if (d.options.portmapPort) {
        if (!net::Socket::listenTcp(d.options.bindAddress, *d.options.portmapPort, d.portmapListener, error))
            return false;
        // The portmapper answers over UDP too, on the same port number, when that port is free.
        net::Socket::bindUdp(d.options.bindAddress, d.portmapListener.localPort(), d.portmapUdp, nullptr);
    }
    d.procedures.setAbortPort(d.abortListener.localPort());
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0) {
        if (error) *error = "cannot create an event descriptor";
        return false;
    }
    d.running = true;
    d.acceptThread = std::thread(&Impl::acceptLoop, &d);
    return true;
}

void Vxi11Server::stop() {
    Impl& d = *impl_;
    if (!d.running.exchange(false)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d.wakeFd, &one, sizeof one);
    d.acceptThread.join();
    {
        std::lock_guard lock(d.connMutex);
        for (auto& c : d.connections) {
            std::lock_guard connLock(c.mutex);
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    d.procedures.stop();
    for (auto& c : d.connections) pthread_join(c.thread, nullptr);
    d.connections.clear();
    ::close(d.wakeFd);
    d.wakeFd = -1;
    d.coreListener.close();
    d.abortListener.close();
    d.portmapListener.close();
    d.portmapUdp.close();
}

std::uint16_t Vxi11Server::corePort() const { return impl_->coreListener.localPort(); }
std::uint16_t Vxi11Server::abortPort() const { return impl_->abortListener.localPort(); }
std::uint16_t Vxi11Server::portmapPort() const {
    return impl_->portmapListener.valid() ? impl_->portmapListener.localPort() : 0;
}

std::size_t Vxi11Server::linkCount() const { return impl_->procedures.linkCount(); }

std::size_t Vxi11Server::coreConnectionCount() const {
    std::lock_guard lock(impl_->connMutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->connections.begin(), impl_->connections.end(),
                      [](const Impl::Connection& c) { return c.role == Role::Core && !c.done; }));
}

std::size_t Vxi11Server::replyMemory() const { return impl_->procedures.replyMemory(); }

std::size_t Vxi11Server::lockWaitCount() const { return impl_->procedures.lockWaitCount(); }

}  // namespace ferrowynd::sim
