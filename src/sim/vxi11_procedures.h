// The VXI-11 procedures of the core and abort channels over the devices a transport opens, with the
// lock table that all connections share.
#pragma once

#include "net/xdr.h"
#include "sim/gateway_resolver.h"
#include "visa/abort_signal.h"
#include "visa/link.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ferrowynd::sim {

// How one call ends: its results follow an accepted reply, or the call is refused, or the connection
// is dropped without an answer (a simulated device that lost its connection).
enum class CallOutcome { Success, GarbageArgs, ProcUnavail, Drop };

struct DeviceLink {
    std::string device;  // canonical resource name
    std::unique_ptr<visa::Link> link;
    // The device hands out a reply once and drops what a read does not take, so the link reads it
    // whole and device_read hands it out in pieces. Allocated at the first read.
    std::unique_ptr<visa::ViByte[]> reply;
    std::size_t replyPos = 0;
    std::size_t replySize = 0;
    std::int32_t replyEndReason = 0;  // why the device's read ended: END, or a term char it stopped at

    bool replyWaiting() const { return replyPos < replySize; }
    void dropReply() { replyPos = replySize = 0; }
};

// The links one connection created, by link id; they go with the connection.
using ConnectionLinks = std::map<std::int32_t, DeviceLink>;

class Vxi11Procedures {
public:
    Vxi11Procedures(std::shared_ptr<visa::Transport> transport, DeviceResolver resolver, std::uint32_t maxRecvSize);

    // What create_link announces; set once the abort channel listens.
    void setAbortPort(std::uint16_t port) { abortPort_ = port; }

    // One core-channel call: decodes its arguments from in and encodes its results to out.
    CallOutcome core(std::uint32_t procedure, xdr::Reader& in, ConnectionLinks& links, xdr::Writer& out);
    // One abort-channel call.
    CallOutcome abort(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out);
    // Destroys the links of a connection that ended, and releases their locks.
    void closeAll(ConnectionLinks& links);
    // Wakes every call that waits for a lock or on its device; their waits then fail.
    void stop();

    // Links open now, over all connections.
    std::size_t linkCount() const;

private:
    std::int32_t waitUnlocked(std::unique_lock<std::mutex>& lock, std::int32_t lid, const std::string& device,
                              std::uint32_t flags, std::uint32_t timeoutMs);
    std::int32_t lockFor(std::int32_t lid, const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs);
    // The link a call names when it may use its device now (waiting for another link's lock as the
    // flags allow); null with the error otherwise.
    DeviceLink* usableLink(ConnectionLinks& links, std::int32_t lid, std::uint32_t flags, std::uint32_t lockTimeoutMs,
                           std::int32_t& error);
    void releaseLink(std::int32_t lid, const std::string& device);
    // The settings of one call on a link: its io_timeout, and the link's abort signal, cleared as the
    // call begins, so that device_abort ends this call's wait.
    visa::LinkSettings callSettings(std::int32_t lid, std::uint32_t ioTimeoutMs);

    std::shared_ptr<visa::Transport> transport_;
    DeviceResolver resolver_;
    std::uint32_t maxRecvSize_;
    std::uint16_t abortPort_ = 0;

    // Device locks and live links, shared by all connections (the abort channel names links too).
    mutable std::mutex lockMutex_;
    std::condition_variable lockChanged_;
    std::map<std::string, std::int32_t> lockOwner_;  // device name -> link
    // Per live link (its key set is the live links): what device_abort raises.
    std::map<std::int32_t, std::shared_ptr<visa::AbortSignal>> aborts_;
    std::int32_t nextLink_ = 1;
    bool stopping_ = false;
};

}  // namespace ferrowynd::sim
