// The VXI-11 server: a thread accepts connections and answers the portmapper over UDP; each
// connection has a thread of its own that reads one call at a time and answers it.
#include "sim/vxi11_server.h"

#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/tcp_socket.h"
#include "net/vxi11_protocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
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
constexpr std::size_t kMaxLinksPerConnection = 64;
// A device_read asks for at most this much at once; the client asks again for the rest.
constexpr std::uint32_t kMaxReadSize = 4 * 1024 * 1024;
// Calls other than device_write are small.
constexpr std::size_t kCallOverhead = 1024;
constexpr std::size_t kMaxUdpDatagram = 1500;

enum class Role { Core, Abort, Portmap };

// What happens after a call: answer it, or drop the connection without an answer (a simulated
// device that lost its connection).
enum class Outcome { Reply, Drop };

}  // namespace

struct LinkState {
    std::string device;  // canonical resource name
    std::unique_ptr<Link> link;
};

struct Vxi11Server::Impl {
    std::shared_ptr<Transport> transport;
    Resolver resolver;
    Options options;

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

    // Device locks and live links, shared by all connections (the abort channel names links too).
    mutable std::mutex lockMutex;
    std::condition_variable lockChanged;
    std::map<std::string, std::int32_t> lockOwner;  // device name -> link
    std::set<std::int32_t> liveLinks;
    std::int32_t nextLink = 1;

    void acceptLoop();
    void serveConnection(Connection* conn, net::Socket socket, Role role);
    void answerUdp();
    // Fills reply with the whole RPC reply to one call; Drop ends the connection instead.
    Outcome dispatch(Role role, std::span<const std::uint8_t> call, std::map<std::int32_t, LinkState>& links,
                     xdr::Writer& reply);
    Outcome core(std::uint32_t procedure, xdr::Reader& in, std::map<std::int32_t, LinkState>& links, xdr::Writer& out,
                 bool& garbage, bool& unknownProc);
    void portmap(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out, bool& garbage, bool& unknownProc);

    std::int32_t waitUnlocked(std::unique_lock<std::mutex>& lock, std::int32_t lid, const std::string& device,
                              std::uint32_t flags, std::uint32_t timeoutMs);
    std::int32_t lockFor(std::int32_t lid, const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs);
    std::int32_t accessFor(std::int32_t lid, const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs);
    void releaseLink(std::int32_t lid, const std::string& device);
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

std::int32_t errorOfStatus(ViStatus status) {
    if (status >= VI_SUCCESS) return vx::kNoError;
    if (status == VI_ERROR_TMO) return vx::kIoTimeout;
    if (status == VI_ERROR_RSRC_LOCKED) return vx::kDeviceLockedByAnotherLink;
    return vx::kIoError;
}

}  // namespace

// Waits, as the flags allow, until no other link holds the device's lock; lockMutex is held.
std::int32_t Vxi11Server::Impl::waitUnlocked(std::unique_lock<std::mutex>& lock, std::int32_t lid,
                                             const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs) {
    auto isFree = [&] {
        auto it = lockOwner.find(device);
        return it == lockOwner.end() || it->second == lid;
    };
    // A server that is stopping wakes every waiter; the wait then fails.
    auto freeOrStopping = [&] { return isFree() || !running; };
    if (isFree()) return vx::kNoError;
    if (!(flags & vx::kFlagWaitLock) || timeoutMs == 0) return vx::kDeviceLockedByAnotherLink;
    return lockChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), freeOrStopping) && isFree()
               ? vx::kNoError
               : vx::kDeviceLockedByAnotherLink;
}

std::int32_t Vxi11Server::Impl::lockFor(std::int32_t lid, const std::string& device, std::uint32_t flags,
                                        std::uint32_t timeoutMs) {
    std::unique_lock lock(lockMutex);
    std::int32_t error = waitUnlocked(lock, lid, device, flags, timeoutMs);
    if (error == vx::kNoError) lockOwner[device] = lid;
    return error;
}

// A link may use its device unless another link holds the device's lock.
std::int32_t Vxi11Server::Impl::accessFor(std::int32_t lid, const std::string& device, std::uint32_t flags,
                                          std::uint32_t timeoutMs) {
    std::unique_lock lock(lockMutex);
    return waitUnlocked(lock, lid, device, flags, timeoutMs);
}

void Vxi11Server::Impl::releaseLink(std::int32_t lid, const std::string& device) {
    std::lock_guard lock(lockMutex);
    liveLinks.erase(lid);
    auto it = lockOwner.find(device);
    if (it != lockOwner.end() && it->second == lid) {
        lockOwner.erase(it);
        lockChanged.notify_all();
    }
}

Outcome Vxi11Server::Impl::core(std::uint32_t procedure, xdr::Reader& in, std::map<std::int32_t, LinkState>& links,
                                xdr::Writer& out, bool& garbage, bool& unknownProc) {
    auto findLink = [&](std::int32_t lid) -> LinkState* {
        auto it = links.find(lid);
        return it == links.end() ? nullptr : &it->second;
    };
    switch (procedure) {
        case vx::kCreateLink: {
            vx::CreateLinkParms p;
            if (!vx::decode(in, p)) break;
            vx::CreateLinkResp r;
            const std::optional<ResourceName> name = resolver(p.device);
            std::unique_ptr<Link> link;
            if (links.size() >= kMaxLinksPerConnection) {
                r.error = vx::kOutOfResources;
            } else if (!name || !transport->handles(*name) ||
                       transport->open(*name, p.lockTimeout, &link) < VI_SUCCESS || !link) {
                r.error = vx::kDeviceNotAccessible;
            } else {
                std::int32_t lid = 0;
                {
                    std::lock_guard lock(lockMutex);
                    lid = nextLink++;
                    liveLinks.insert(lid);
                }
                // Locks belong to the device, whichever name a link used for it.
                const std::string device = name->canonical();
                if (p.lockDevice) r.error = lockFor(lid, device, vx::kFlagWaitLock, p.lockTimeout);
                if (r.error == vx::kNoError) {
                    links[lid] = LinkState{device, std::move(link)};
                    r.lid = lid;
                    r.abortPort = abortListener.localPort();
                    r.maxRecvSize = options.maxRecvSize;
                } else {
                    releaseLink(lid, device);
                }
            }
            vx::encode(out, r);
            return Outcome::Reply;
        }
        case vx::kDeviceWrite: {
            vx::WriteParms p;
            if (!vx::decode(in, p, options.maxRecvSize)) break;
            vx::WriteResp r;
            LinkState* state = findLink(p.lid);
            if (!state) {
                r.error = vx::kInvalidLinkIdentifier;
            } else if ((r.error = accessFor(p.lid, state->device, p.flags, p.lockTimeout)) == vx::kNoError) {
                LinkSettings settings;
                settings.timeoutMs = p.ioTimeout;
                settings.sendEnd = (p.flags & vx::kFlagEnd) != 0;
                ViUInt32 written = 0;
                const ViStatus status = state->link->write(
                    std::span(reinterpret_cast<const ViByte*>(p.data.data()), p.data.size()), settings, &written);
                if (status == VI_ERROR_CONN_LOST) return Outcome::Drop;
                r.error = errorOfStatus(status);
                r.size = std::min<std::uint32_t>(written, static_cast<std::uint32_t>(p.data.size()));
            }
            vx::encode(out, r);
            return Outcome::Reply;
        }
        case vx::kDeviceRead: {
            vx::ReadParms p;
            if (!vx::decode(in, p)) break;
            vx::ReadResp r;
            LinkState* state = findLink(p.lid);
            if (!state) {
                r.error = vx::kInvalidLinkIdentifier;
            } else if ((r.error = accessFor(p.lid, state->device, p.flags, p.lockTimeout)) == vx::kNoError) {
                LinkSettings settings;
                settings.timeoutMs = p.ioTimeout;
                settings.termCharEnabled = (p.flags & vx::kFlagTermCharSet) != 0;
                settings.termChar = p.termChar;
                std::vector<ViByte> buffer(std::min(p.requestSize, kMaxReadSize));
                ViUInt32 got = 0;
                const ViStatus status = state->link->read(buffer, settings, &got);
                if (status == VI_ERROR_CONN_LOST) return Outcome::Drop;
                r.data.assign(reinterpret_cast<const char*>(buffer.data()), std::min<std::size_t>(got, buffer.size()));
                r.error = errorOfStatus(status);
                if (status == VI_SUCCESS) r.reason = vx::kReasonEnd;
                if (status == VI_SUCCESS_TERM_CHAR) r.reason = vx::kReasonTermChar;
                if (status == VI_SUCCESS_MAX_CNT && buffer.size() == p.requestSize) r.reason = vx::kReasonRequestCount;
            }
            vx::encode(out, r);
            return Outcome::Reply;
        }
        case vx::kDeviceReadStb:
        case vx::kDeviceTrigger:
        case vx::kDeviceClear:
        case vx::kDeviceRemote:
        case vx::kDeviceLocal: {
            vx::GenericParms p;
            if (!vx::decode(in, p)) break;
            // The simulated module keeps no status byte, and trigger, clear, remote and local change nothing it has.
            const std::int32_t error = findLink(p.lid) ? vx::kNoError : vx::kInvalidLinkIdentifier;
            if (procedure == vx::kDeviceReadStb)
                vx::encode(out, vx::ReadStbResp{error, 0});
            else
                vx::encodeWord(out, error);
            return Outcome::Reply;
        }
        case vx::kDeviceLock: {
            vx::LockParms p;
            if (!vx::decode(in, p)) break;
            LinkState* state = findLink(p.lid);
            vx::encodeWord(out,
                           state ? lockFor(p.lid, state->device, p.flags, p.lockTimeout) : vx::kInvalidLinkIdentifier);
            return Outcome::Reply;
        }
        case vx::kDeviceUnlock: {
            std::int32_t lid = 0;
            if (!vx::decodeWord(in, lid)) break;
            LinkState* state = findLink(lid);
            std::int32_t error = vx::kInvalidLinkIdentifier;
            if (state) {
                std::lock_guard lock(lockMutex);
                auto it = lockOwner.find(state->device);
                error = (it != lockOwner.end() && it->second == lid) ? vx::kNoError : vx::kNoLockHeldByThisLink;
                if (error == vx::kNoError) {
                    lockOwner.erase(it);
                    lockChanged.notify_all();
                }
            }
            vx::encodeWord(out, error);
            return Outcome::Reply;
        }
        case vx::kDestroyLink: {
            std::int32_t lid = 0;
            if (!vx::decodeWord(in, lid)) break;
            auto it = links.find(lid);
            if (it == links.end()) {
                vx::encodeWord(out, vx::kInvalidLinkIdentifier);
            } else {
                releaseLink(lid, it->second.device);
                links.erase(it);
                vx::encodeWord(out, vx::kNoError);
            }
            return Outcome::Reply;
        }
        case vx::kDeviceEnableSrq: {
            vx::EnableSrqParms p;
            if (!vx::decode(in, p)) break;
            vx::encodeWord(out, vx::kOperationNotSupported);
            return Outcome::Reply;
        }
        case vx::kDeviceDoCmd: {
            vx::DocmdParms p;
            if (!vx::decode(in, p, static_cast<std::uint32_t>(kCallOverhead))) break;
            vx::encode(out, vx::DocmdResp{vx::kOperationNotSupported, {}});
            return Outcome::Reply;
        }
        case vx::kCreateIntrChan: {
            vx::RemoteFunc p;
            if (!vx::decode(in, p)) break;
            vx::encodeWord(out, vx::kOperationNotSupported);
            return Outcome::Reply;
        }
        case vx::kDestroyIntrChan:
            if (!in.atEnd()) break;
            vx::encodeWord(out, vx::kChannelNotEstablished);
            return Outcome::Reply;
        default: unknownProc = true; return Outcome::Reply;
    }
    garbage = true;
    return Outcome::Reply;
}

void Vxi11Server::Impl::portmap(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out, bool& garbage,
                                bool& unknownProc) {
    if (procedure == portmap::kProcNull) {
        garbage = !in.atEnd();
        return;
    }
    if (procedure != portmap::kProcGetPort) {
        unknownProc = true;
        return;
    }
    portmap::Mapping m;
    if (!portmap::decode(in, m)) {
        garbage = true;
        return;
    }
    std::uint32_t port = 0;
    if (m.protocol == portmap::kProtoTcp && m.version == vx::kVersion) {
        if (m.program == vx::kCoreProgram) port = coreListener.localPort();
        if (m.program == vx::kAbortProgram) port = abortListener.localPort();
    }
    out.u32(port);
}

Outcome Vxi11Server::Impl::dispatch(Role role, std::span<const std::uint8_t> call,
                                    std::map<std::int32_t, LinkState>& links, xdr::Writer& reply) {
    reply.clear();
    xdr::Reader in(call);
    rpc::CallHeader header;
    switch (rpc::decodeCall(in, header)) {
        case rpc::CallDecode::NotACall: return Outcome::Drop;  // no transaction id we could trust
        case rpc::CallDecode::RpcMismatch: rpc::encodeRpcMismatch(reply, header.xid); return Outcome::Reply;
        case rpc::CallDecode::Ok: break;
    }
    if (header.program != programOf(role)) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProgUnavail);
        return Outcome::Reply;
    }
    if (header.version != versionOf(role)) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProgMismatch, versionOf(role), versionOf(role));
        return Outcome::Reply;
    }
    xdr::Writer results;
    bool garbage = false;
    bool unknownProc = false;
    if (role == Role::Core) {
        if (core(header.procedure, in, links, results, garbage, unknownProc) == Outcome::Drop) return Outcome::Drop;
    } else if (role == Role::Abort) {
        std::int32_t lid = 0;
        if (header.procedure != vx::kDeviceAbort) {
            unknownProc = true;
        } else if (!vx::decodeWord(in, lid)) {
            garbage = true;
        } else {
            // Every call finishes at once here, so there is never anything to abort.
            std::lock_guard lock(lockMutex);
            vx::encodeWord(results, liveLinks.count(lid) ? vx::kNoError : vx::kInvalidLinkIdentifier);
        }
    } else {
        portmap(header.procedure, in, results, garbage, unknownProc);
    }
    if (unknownProc) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::ProcUnavail);
    } else if (garbage) {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::GarbageArgs);
    } else {
        rpc::encodeAcceptedReply(reply, header.xid, rpc::AcceptStat::Success);
        reply.bytes().insert(reply.bytes().end(), results.bytes().begin(), results.bytes().end());
    }
    return Outcome::Reply;
}

void Vxi11Server::Impl::serveConnection(Connection* conn, net::Socket socket, Role role) {
    std::map<std::int32_t, LinkState> links;
    std::vector<std::uint8_t> call;
    std::vector<std::uint8_t> framed;
    xdr::Writer reply;
    const std::size_t limit = maxCall(role, options.maxRecvSize);
    while (running) {
        if (socket.waitReadable(net::Deadline::never()) != net::IoResult::Ok) break;
        if (rpc::readRecord(socket, limit, net::Deadline::afterMs(kRecordMs), call) != rpc::RecordStatus::Ok) break;
        if (dispatch(role, call, links, reply) == Outcome::Drop) break;
        framed.clear();
        rpc::appendRecord(framed, reply.bytes());
        if (socket.sendAll(framed, net::Deadline::afterMs(kReplyMs)) != net::IoResult::Ok) break;
    }
    // A client that vanished leaves its links behind: they go with its connection.
    for (auto& [lid, state] : links) releaseLink(lid, state.device);
    links.clear();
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
    std::map<std::int32_t, LinkState> none;
    xdr::Writer reply;
    if (dispatch(Role::Portmap, std::span<const std::uint8_t>(datagram, static_cast<std::size_t>(n)), none, reply) ==
        Outcome::Drop)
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

Vxi11Server::Resolver Vxi11Server::gatewayResolver(std::vector<ResourceName> resources) {
    return [resources = std::move(resources)](std::string_view device) -> std::optional<ResourceName> {
        auto numberAt = [](std::string_view& s, int& value) {
            std::size_t n = 0;
            value = 0;
            while (n < s.size() && n < 6 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
            s.remove_prefix(n);
            return n > 0;
        };
        int index = 0;
        if (device.starts_with("inst")) {
            device.remove_prefix(4);
            if (!numberAt(device, index) || !device.empty() || index >= static_cast<int>(resources.size()))
                return std::nullopt;
            return resources[static_cast<std::size_t>(index)];
        }
        if (!device.starts_with("gpib")) return std::nullopt;
        device.remove_prefix(4);
        int board = 0, primary = 0, secondary = 0;
        bool hasSecondary = false;
        if (!numberAt(device, board) || !device.starts_with(",")) return std::nullopt;
        device.remove_prefix(1);
        if (!numberAt(device, primary)) return std::nullopt;
        if (device.starts_with(",")) {
            device.remove_prefix(1);
            if (!numberAt(device, secondary)) return std::nullopt;
            hasSecondary = true;
        }
        if (!device.empty()) return std::nullopt;
        for (const ResourceName& r : resources) {
            if (r.kind != ResourceName::Kind::GpibInstr || r.board != board || r.primary != primary) continue;
            if (hasSecondary && r.secondary != secondary) continue;
            return r;
        }
        return std::nullopt;
    };
}

Vxi11Server::Vxi11Server(std::shared_ptr<Transport> transport, Resolver resolver, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->transport = std::move(transport);
    impl_->resolver = std::move(resolver);
    impl_->options = std::move(options);
}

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
    {
        std::lock_guard lock(d.lockMutex);
        d.lockChanged.notify_all();
    }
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

std::size_t Vxi11Server::linkCount() const {
    std::lock_guard lock(impl_->lockMutex);
    return impl_->liveLinks.size();
}

}  // namespace ferrowynd::sim
