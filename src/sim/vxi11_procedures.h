// The VXI-11 procedures of the core and abort channels over the devices a transport opens, with the
// lock table that all connections share and the one budget of memory their replies may hold.
#pragma once

#include "net/vxi11_protocol.h"
#include "net/xdr.h"
#include "sim/gateway_resolver.h"
#include "sim/vxi11_interrupts.h"
#include "visa/abort_signal.h"
#include "visa/link.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ferrowynd::sim {

// How one call ends: its results follow an accepted reply, or the call is refused, or the connection
// is dropped without an answer (a simulated device that lost its connection).
enum class CallOutcome { Success, GarbageArgs, ProcUnavail, Drop };

// Bytes shared by every link's held reply: a reply that would pass the limit is not kept.
class ReplyBudget {
public:
    explicit ReplyBudget(std::size_t limit) : limit_(limit) {}
    // Takes n bytes; false, taking nothing, when that would pass the limit.
    bool take(std::size_t n);
    void give(std::size_t n) { used_ -= n; }
    std::size_t used() const { return used_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

struct DeviceLink {
    std::string device;  // canonical resource name
    std::unique_ptr<visa::Link> link;
    // The device hands out a reply once and drops what a read does not take, so the link reads it
    // whole and device_read hands it out in pieces. Held, and charged to the budget, while some of
    // it waits.
    std::string reply;
    std::size_t replyPos = 0;
    std::int32_t replyEndReason = 0;  // why the device's read ended: END, or a term char it stopped at

    bool replyWaiting() const { return replyPos < reply.size(); }
};

// What one client connection holds: its links by id (they go with the connection) and its interrupt
// channel.
struct Client {
    std::uint64_t id = 0;
    std::uint32_t peerAddress = 0;  // the client's IPv4 address; 0 when it has none
    // Raised by the server once the client has hung up: from then on no call of it waits.
    const std::atomic<bool>* hungUp = nullptr;
    std::map<std::int32_t, DeviceLink> links;
    std::shared_ptr<InterruptChannel> interrupts = std::make_shared<InterruptChannel>();
};

class Vxi11Procedures {
public:
    struct Limits {
        std::uint32_t maxRecvSize = 1024 * 1024;  // the most one device_write may carry
        std::size_t maxLinks = 1024;              // over all connections
        std::size_t replyBudget = 256u << 20;     // bytes of replies held over all links
    };
    Vxi11Procedures(std::shared_ptr<visa::Transport> transport, DeviceResolver resolver, Limits limits);

    // What create_link announces; set once the abort channel listens.
    void setAbortPort(std::uint16_t port) { abortPort_ = port; }

    // One core-channel call: decodes its arguments from in and encodes its results to out.
    CallOutcome core(std::uint32_t procedure, xdr::Reader& in, Client& client, xdr::Writer& out);
    // One abort-channel call.
    CallOutcome abort(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out);
    // Destroys the links of a connection that ended, releases their locks and closes its interrupt
    // channel. why: what the transcript says of the links' close, when the client did not end them.
    void closeAll(Client& client, const std::string& why = {});
    // Ends the calls of a client that waits on a device or a lock (its hungUp flag is raised already).
    void hangUp(std::uint64_t clientId);
    // Wakes every call that waits for a lock or on its device; their waits then fail.
    void stop();

    // Links open now, over all connections.
    std::size_t linkCount() const;
    // Bytes of replies held now, over all links.
    std::size_t replyMemory() const { return budget_.used(); }
    // Calls waiting for a lock now.
    std::size_t lockWaitCount() const;

private:
    // Per live link: what device_abort and a hang-up raise, and whose link it is.
    struct LiveLink {
        std::shared_ptr<visa::AbortSignal> abort;
        std::uint64_t client = 0;
    };

    // One core-channel call as its handler takes it.
    struct Call {
        xdr::Reader& in;
        Client& client;
        xdr::Writer& out;
    };
    using Handler = CallOutcome (Vxi11Procedures::*)(Call&);
    // The core channel's procedures, a handler each (core() holds their table).
    CallOutcome createLink(Call& c);
    CallOutcome deviceWrite(Call& c);
    CallOutcome deviceRead(Call& c);
    CallOutcome deviceReadStb(Call& c);
    CallOutcome deviceClear(Call& c);
    CallOutcome deviceUnchanged(Call& c);  // trigger, remote, local
    // A trigger, clear, remote or local call: act is what it does with the device once the call may use
    // it, answering its error.
    CallOutcome onDevice(Call& c, const std::function<std::int32_t(DeviceLink&)>& act);
    CallOutcome deviceLock(Call& c);
    CallOutcome deviceUnlock(Call& c);
    CallOutcome destroyLink(Call& c);
    CallOutcome deviceEnableSrq(Call& c);
    CallOutcome deviceDocmd(Call& c);
    CallOutcome createIntrChan(Call& c);
    CallOutcome destroyIntrChan(Call& c);

    // A call on a link begins: its abort signal, cleared unless its client has gone or the server stops.
    visa::AbortSignal* beginCall(std::int32_t lid, const Client& client);
    visa::AbortSignal* beginCallLocked(std::int32_t lid, const Client& client);  // lockMutex_ held
    std::int32_t waitUnlocked(std::unique_lock<std::mutex>& lock, std::int32_t lid, const std::string& device,
                              std::uint32_t flags, std::uint32_t timeoutMs, const visa::AbortSignal* abort);
    std::int32_t lockFor(std::int32_t lid, const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs,
                         const visa::AbortSignal* abort);
    // The link a call names, once it may use its device (waiting for another link's lock as the flags
    // allow); null with the error otherwise. settings: the call's io_timeout and abort signal.
    DeviceLink* startCall(Client& client, std::int32_t lid, std::uint32_t flags, std::uint32_t lockTimeoutMs,
                          std::uint32_t ioTimeoutMs, visa::LinkSettings& settings, std::int32_t& error);
    // The same for read_stb, trigger, clear, remote and local, whose calls need no settings after.
    DeviceLink* startCall(Client& client, const vxi11::GenericParms& p, std::int32_t& error);
    // Reads the device's reply into the link; the error of device_read.
    std::int32_t fetchReply(DeviceLink& state, const visa::LinkSettings& settings, CallOutcome& outcome);
    void dropReply(DeviceLink& state);
    void closeLink(Client& client, std::map<std::int32_t, DeviceLink>::iterator it, const std::string& why);
    void releaseLink(std::int32_t lid, const std::string& device);

    std::shared_ptr<visa::Transport> transport_;
    DeviceResolver resolver_;
    Limits limits_;
    std::uint16_t abortPort_ = 0;
    ReplyBudget budget_;

    // Device locks and live links, shared by all connections (the abort channel names links too).
    mutable std::mutex lockMutex_;
    std::condition_variable lockChanged_;
    std::map<std::string, std::int32_t> lockOwner_;  // device name -> link
    std::map<std::int32_t, LiveLink> live_;          // its key set is the live links
    std::int32_t nextLink_ = 1;
    std::size_t lockWaiters_ = 0;
    bool stopping_ = false;
};

}  // namespace ferrowynd::sim
