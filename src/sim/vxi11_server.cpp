// The VXI-11 server: a thread accepts connections and answers the portmapper over UDP; each
// connection has a thread of its own that reads one call at a time and answers it.
#include "sim/vxi11_server.h"

#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/tcp_socket.h"
#include "net/vxi11_protocol.h"
#include "sim/vxi11_procedures.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowynd::sim {

using namespace visa;
namespace vx = ferrowynd::vxi11;

namespace {

// A call must arrive whole within this time once its first byte has come.
constexpr std::uint64_t kRecordMs = 10000;
constexpr std::uint64_t kReplyMs = 10000;
constexpr std::size_t kMaxConnections = 64;
// Calls other than device_write are small.
constexpr std::size_t kCallOverhead = 1024;
constexpr std::size_t kMaxUdpDatagram = 1500;

enum class Role { Core, Abort, Portmap };

}  // namespace

struct Vxi11Server::Impl {
    Impl(std::shared_ptr<Transport> transport, DeviceResolver resolver, Options o)
        : options(std::move(o)), procedures(std::move(transport), std::move(resolver), options.maxRecvSize) {}

    Options options;
    Vxi11Procedures procedures;

    net::Socket coreListener, abortListener, portmapListener, portmapUdp;
    int wakeFd = -1;
    std::thread acceptThread;
    std::atomic<bool> running{false};

    struct Connection {
        std::thread thread;
        int fd = -1;  // for shutdown() from stop(); -1 once the thread closed it
        std::atomic<bool> done{false};
    };
    std::mutex connMutex;
    std::list<Connection> connections;

    void acceptLoop();
    void serveConnection(Connection* conn, net::Socket socket, Role role);
    void answerUdp();
    // Fills reply with the whole RPC reply to one call; false when the connection is to be dropped
    // without an answer instead.
    bool dispatch(Role role, std::span<const std::uint8_t> call, ConnectionLinks& links, xdr::Writer& reply);
    CallOutcome portmap(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out);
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

}  // namespace

CallOutcome Vxi11Server::Impl::portmap(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out) {
    if (procedure == portmap::kProcNull) return in.atEnd() ? CallOutcome::Success : CallOutcome::GarbageArgs;
    if (procedure != portmap::kProcGetPort) return CallOutcome::ProcUnavail;
    portmap::Mapping m;
    if (!portmap::decode(in, m)) return CallOutcome::GarbageArgs;
    std::uint32_t port = 0;
    if (m.protocol == portmap::kProtoTcp && m.version == vx::kVersion) {
        if (m.program == vx::kCoreProgram) port = coreListener.localPort();
        if (m.program == vx::kAbortProgram) port = abortListener.localPort();
    }
    out.u32(port);
    return CallOutcome::Success;
}

bool Vxi11Server::Impl::dispatch(Role role, std::span<const std::uint8_t> call, ConnectionLinks& links,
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
    xdr::Writer results;
    CallOutcome outcome = CallOutcome::Success;
    switch (role) {
        case Role::Core: outcome = procedures.core(header.procedure, in, links, results); break;
        case Role::Abort: outcome = procedures.abort(header.procedure, in, results); break;
        case Role::Portmap: outcome = portmap(header.procedure, in, results); break;
    }
    switch (outcome) {
        case CallOutcome::Drop: return false;
        case CallOutcome::ProcUnavail: rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProcUnavail); break;
        case CallOutcome::GarbageArgs: rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::GarbageArgs); break;
        case CallOutcome::Success:
            rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::Success);
            reply.bytes().insert(reply.bytes().end(), results.bytes().begin(), results.bytes().end());
            break;
    }
    return true;
}

void Vxi11Server::Impl::serveConnection(Connection* conn, net::Socket socket, Role role) {
    ConnectionLinks links;
    std::vector<std::uint8_t> call;
    std::vector<std::uint8_t> framed;
    xdr::Writer reply;
    const std::size_t limit = maxCall(role, options.maxRecvSize);
    while (running) {
        if (socket.waitReadable(net::Deadline::never()) != net::IoResult::Ok) break;
        if (rpc::readRecord(socket, limit, net::Deadline::afterMs(kRecordMs), call) != rpc::RecordStatus::Ok) break;
        if (!dispatch(role, call, links, reply)) break;
        framed.clear();
        rpc::appendRecord(framed, reply.bytes());
        if (socket.sendAll(framed, net::Deadline::afterMs(kReplyMs)) != net::IoResult::Ok) break;
    }
    // A client that vanished leaves its links behind: they go with its connection.
    procedures.closeAll(links);
    {
        std::lock_guard lock(connMutex);
        conn->fd = -1;
        socket.close();
    }
    conn->done = true;
}

void Vxi11Server::Impl::answerUdp() {
    std::uint8_t datagram[kMaxUdpDatagram];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(portmapUdp.fd(), datagram, sizeof datagram, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) return;
    ConnectionLinks none;
    xdr::Writer reply;
    if (!dispatch(Role::Portmap, std::span<const std::uint8_t>(datagram, static_cast<std::size_t>(n)), none, reply))
        return;
    ::sendto(portmapUdp.fd(), reply.bytes().data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
             fromLen);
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
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (!running) break;
        if (portmapUdp.valid() && (fds.back().revents & POLLIN)) answerUdp();
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (!(fds[i + 1].revents & POLLIN)) continue;
            net::Socket client;
            if (listeners[i].socket->accept(client, net::Deadline::afterMs(0)) != net::IoResult::Ok) continue;
            std::lock_guard lock(connMutex);
            // Reap the connections that have ended.
            connections.remove_if([](Connection& c) {
                if (!c.done) return false;
                c.thread.join();
                return true;
            });
            if (connections.size() >= kMaxConnections) continue;  // refused: the socket closes here
            Connection& conn = connections.emplace_back();
            conn.fd = client.fd();
            conn.thread = std::thread(&Impl::serveConnection, this, &conn, std::move(client), listeners[i].role);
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
        for (auto& c : d.connections)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    d.procedures.stop();
    for (auto& c : d.connections) c.thread.join();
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

}  // namespace ferrowynd::sim
