// The core channel's procedures (links, writes, reads, locks, service requests) and the abort
// channel's device_abort.
#include "sim/vxi11_procedures.h"

#include "net/vxi11_protocol.h"
#include "visa/vxi11_status.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

namespace ferrowynd::sim {

using namespace visa;
namespace vx = ferrowynd::vxi11;

namespace {

// A limit per connection; limits_.maxLinks bounds live_, which holds the links of every
// connection.
constexpr std::size_t kMaxLinksPerConnection = 64;
// The most of one reply a link keeps; a device's reply beyond it is lost, and its last piece has no END.
constexpr std::size_t kMaxReplySize = 4 * 1024 * 1024;
// The most data a device_docmd may carry; the server supports none of its commands.
constexpr std::uint32_t kMaxDocmdData = 1024;

// Looks only among this client's links, so a link id that belongs to another connection gives
// nullptr.
DeviceLink* findLink(Client& client, std::int32_t lid) {
    auto it = client.links.find(lid);
    return it == client.links.end() ? nullptr : &it->second;
}

// The next piece of the link's reply for a read of at most count bytes, with the reasons it ends.
std::span<const ViByte> takePiece(DeviceLink& state, std::uint32_t count, bool termCharSet, ViByte termChar,
                                  std::int32_t& reason) {
    // Starts at replyPos and takes at most count bytes. A term character found in that range cuts
    // the piece just after it. Example: reply "AB\nCD", count 10, term char '\n' gives 3 bytes
    // with TermChar; a next read of count 2 gives "CD" with RequestCount, plus replyEndReason
    // because the reply is used up.
    const ViByte* begin = reinterpret_cast<const ViByte*>(state.reply.data()) + state.replyPos;
    std::size_t n = std::min<std::size_t>(count, state.reply.size() - state.replyPos);
    reason = 0;
    if (termCharSet) {
        const ViByte* hit = std::find(begin, begin + n, termChar);
        if (hit != begin + n) {
            n = static_cast<std::size_t>(hit - begin) + 1;
            reason |= vx::kReasonTermChar;
        }
    }
    // RequestCount is set whenever the piece fills the count, even together with TermChar, and
    // also for a read of count 0.
    if (n == count) reason |= vx::kReasonRequestCount;
    state.replyPos += n;
    if (state.replyPos == state.reply.size()) reason |= state.replyEndReason;
    return {begin, n};
}

}  // namespace

// A compare-and-swap loop: a failed exchange reloads used and checks again. min(used, limit_)
// keeps the subtraction from going below zero. Example: limit 10, used 7, n 4 gives 4 > 3, so the
// result is false and nothing is taken.
bool ReplyBudget::take(std::size_t n) {
    std::size_t used = used_.load();
    do {
        if (n > limit_ - std::min(used, limit_)) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

Vxi11Procedures::Vxi11Procedures(std::shared_ptr<Transport> transport, DeviceResolver resolver, Limits limits)
    : transport_(std::move(transport)), resolver_(std::move(resolver)), limits_(limits), budget_(limits.replyBudget) {}

AbortSignal* Vxi11Procedures::beginCall(std::int32_t lid, const Client& client) {
    std::lock_guard lock(lockMutex_);
    return beginCallLocked(lid, client);
}

// A link id not in live_ gives nullptr, and the call then runs with no abort signal.
AbortSignal* Vxi11Procedures::beginCallLocked(std::int32_t lid, const Client& client) {
    auto it = live_.find(lid);
    if (it == live_.end()) return nullptr;
    // The signal lives as long as its link, which only this connection's thread destroys. An abort
    // meant for an earlier call does not end this one; a client that has gone, or a server that is
    // stopping, lets no call wait.
    const bool gone = client.hungUp && client.hungUp->load();
    if (!stopping_ && !gone) it->second.abort->clear();
    return it->second.abort.get();
}

// Waits, as the flags allow, until no other link holds the device's lock; lockMutex_ is held. An
// abort (device_abort, the client hanging up) ends the wait with error 23.
std::int32_t Vxi11Procedures::waitUnlocked(std::unique_lock<std::mutex>& lock, std::int32_t lid,
                                           const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs,
                                           const AbortSignal* abort) {
    // The device counts as free when nobody holds its lock or this same link holds it.
    auto isFree = [&] {
        auto it = lockOwner_.find(device);
        return it == lockOwner_.end() || it->second == lid;
    };
    auto aborted = [&] { return abort && abort->raised(); };
    if (isFree()) return vx::kNoError;
    // Without the wait flag, or with a zero timeout, a held lock is refused at once.
    if (!(flags & vx::kFlagWaitLock) || timeoutMs == 0) return vx::kDeviceLockedByAnotherLink;
    // lockWaiters_ feeds lockWaitCount(). wait_for releases lockMutex_ while it waits, and is
    // woken by unlocks, releaseLink, device_abort, hangUp and stop.
    ++lockWaiters_;
    lockChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return isFree() || aborted() || stopping_; });
    --lockWaiters_;
    // Freedom is checked first, so a lock freed at the same moment as an abort is still taken;
    // stopping without an abort reports the device as locked.
    if (isFree()) return vx::kNoError;
    return aborted() ? vx::kAbort : vx::kDeviceLockedByAnotherLink;
}

std::int32_t Vxi11Procedures::lockFor(std::int32_t lid, const std::string& device, std::uint32_t flags,
                                      std::uint32_t timeoutMs, const AbortSignal* abort) {
    std::unique_lock lock(lockMutex_);
    // A link that holds the lock already cannot take it again.
    if (auto it = lockOwner_.find(device); it != lockOwner_.end() && it->second == lid)
        return vx::kDeviceLockedByAnotherLink;
    // The owner is recorded while the same lock is still held from the wait, so no other link can
    // take the device in between.
    std::int32_t error = waitUnlocked(lock, lid, device, flags, timeoutMs, abort);
    if (error == vx::kNoError) lockOwner_[device] = lid;
    return error;
}

// A link may use its device unless another link holds the device's lock.
DeviceLink* Vxi11Procedures::startCall(Client& client, std::int32_t lid, std::uint32_t flags,
                                       std::uint32_t lockTimeoutMs, std::uint32_t ioTimeoutMs, LinkSettings& settings,
                                       std::int32_t& error) {
    // An unknown link id fails before lockMutex_ is taken.
    auto it = client.links.find(lid);
    if (it == client.links.end()) {
        error = vx::kInvalidLinkIdentifier;
        return nullptr;
    }
    settings.timeoutMs = ioTimeoutMs;
    std::unique_lock lock(lockMutex_);
    // The abort signal is fetched and the wait begun under one hold of lockMutex_, so an abort
    // raised after the signal is cleared is not missed.
    settings.abort = beginCallLocked(lid, client);
    error = waitUnlocked(lock, lid, it->second.device, flags, lockTimeoutMs, settings.abort);
    return error == vx::kNoError ? &it->second : nullptr;
}

// Gives back to the budget exactly the size fetchReply took; swapping with an empty string frees
// the capacity too.
void Vxi11Procedures::dropReply(DeviceLink& state) {
    budget_.give(state.reply.size());
    std::string().swap(state.reply);
    state.replyPos = 0;
}

// Reads at most kMaxReplySize bytes. A lost connection asks for the client's connection to be
// dropped as well as reporting an I/O error.
std::int32_t Vxi11Procedures::fetchReply(DeviceLink& state, const LinkSettings& settings, CallOutcome& outcome) {
    std::string reply;
    const ViStatus status = state.link->readReply(reply, kMaxReplySize, settings);
    if (status == VI_ERROR_CONN_LOST) {
        outcome = CallOutcome::Drop;
        return vx::kIoError;
    }
    const std::int32_t error = deviceErrorOfStatus(status);
    if (error != vx::kNoError) return error;
    // The reply is the device's no longer: one the budget cannot hold is gone, as after a clear.
    if (!budget_.take(reply.size())) return vx::kOutOfResources;
    state.reply = std::move(reply);
    state.replyPos = 0;
    // Only a reply that ended with END or the term character passes that reason on to its last
    // piece; any other success, such as a reply cut at the size cap, ends with neither.
    state.replyEndReason = status == VI_SUCCESS             ? vx::kReasonEnd
                           : status == VI_SUCCESS_TERM_CHAR ? vx::kReasonTermChar
                                                            : 0;
    return vx::kNoError;
}

// Removes the link from live_ and, if it held its device's lock, frees the lock and wakes the
// links waiting for it.
void Vxi11Procedures::releaseLink(std::int32_t lid, const std::string& device) {
    std::lock_guard lock(lockMutex_);
    live_.erase(lid);
    auto it = lockOwner_.find(device);
    if (it != lockOwner_.end() && it->second == lid) {
        lockOwner_.erase(it);
        lockChanged_.notify_all();
    }
}

void Vxi11Procedures::closeLink(Client& client, std::map<std::int32_t, DeviceLink>::iterator it,
                                const std::string& why) {
    // A link counts as live (linkCount) until its session has closed.
    const std::int32_t lid = it->first;
    // Copied because erasing the entry below destroys the string it refers to.
    const std::string device = it->second.device;
    // Order matters here: the reply goes back to the budget, the service-request callback is
    // removed so nothing is posted for a closing link, then the entry and its Link are erased, and
    // only then is the link taken out of live_.
    dropReply(it->second);
    it->second.link->onServiceRequest({});
    if (!why.empty()) it->second.link->noteClose(why);
    client.links.erase(it);
    releaseLink(lid, device);
}

void Vxi11Procedures::closeAll(Client& client, const std::string& why) {
    while (!client.links.empty()) closeLink(client, client.links.begin(), why);
    client.interrupts->close();
}

// Raises the abort of every live link of this client, whatever it is waiting on; beginCallLocked
// then leaves those signals raised because hungUp is set.
void Vxi11Procedures::hangUp(std::uint64_t clientId) {
    std::lock_guard lock(lockMutex_);
    for (auto& [lid, live] : live_)
        if (live.client == clientId) live.abort->raise();
    lockChanged_.notify_all();
}

// Once stopping_ is set, beginCallLocked no longer clears aborts, so every later call, as well as
// every current wait, ends at once.
void Vxi11Procedures::stop() {
    std::lock_guard lock(lockMutex_);
    stopping_ = true;
    lockChanged_.notify_all();
    for (auto& [lid, live] : live_) live.abort->raise();
}

std::size_t Vxi11Procedures::lockWaitCount() const {
    std::lock_guard lock(lockMutex_);
    return lockWaiters_;
}

std::size_t Vxi11Procedures::linkCount() const {
    std::lock_guard lock(lockMutex_);
    return live_.size();
}

// Dispatches by a linear search of the table; a procedure number not in it gives ProcUnavail.
CallOutcome Vxi11Procedures::core(std::uint32_t procedure, xdr::Reader& in, Client& client, xdr::Writer& out) {
    struct Entry {
        std::uint32_t procedure;
        Handler handler;
    };
    // Trigger, remote and local change nothing the simulated module has.
    static constexpr Entry kHandlers[] = {
        {vx::kCreateLink, &Vxi11Procedures::createLink},
        {vx::kDeviceWrite, &Vxi11Procedures::deviceWrite},
        {vx::kDeviceRead, &Vxi11Procedures::deviceRead},
        {vx::kDeviceReadStb, &Vxi11Procedures::deviceReadStb},
        {vx::kDeviceTrigger, &Vxi11Procedures::deviceUnchanged},
        {vx::kDeviceClear, &Vxi11Procedures::deviceClear},
        {vx::kDeviceRemote, &Vxi11Procedures::deviceUnchanged},
        {vx::kDeviceLocal, &Vxi11Procedures::deviceUnchanged},
        {vx::kDeviceLock, &Vxi11Procedures::deviceLock},
        {vx::kDeviceUnlock, &Vxi11Procedures::deviceUnlock},
        {vx::kDeviceEnableSrq, &Vxi11Procedures::deviceEnableSrq},
        {vx::kDeviceDoCmd, &Vxi11Procedures::deviceDocmd},
        {vx::kDestroyLink, &Vxi11Procedures::destroyLink},
        {vx::kCreateIntrChan, &Vxi11Procedures::createIntrChan},
        {vx::kDestroyIntrChan, &Vxi11Procedures::destroyIntrChan},
    };
    for (const Entry& e : kHandlers) {
        if (e.procedure != procedure) continue;
        Call call{in, client, out};
        return (this->*e.handler)(call);
    }
    return CallOutcome::ProcUnavail;
}

CallOutcome Vxi11Procedures::createLink(Call& c) {
    vx::CreateLinkParms p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    Client& client = c.client;
    vx::CreateLinkResp r;
    // The resolver may return no name, and the device is then reported as not accessible.
    const std::optional<ResourceName> name = resolver_(p.device);
    std::unique_ptr<Link> link;
    std::int32_t lid = 0;
    {
        // The link id is taken under the lock; an id is used up even when the open below fails.
        std::lock_guard lock(lockMutex_);
        if (client.links.size() >= kMaxLinksPerConnection || live_.size() >= limits_.maxLinks)
            r.error = vx::kOutOfResources;
        else
            lid = nextLink_++;
    }
    // The device is opened outside lockMutex_, so a slow open does not hold up the other
    // connections.
    if (r.error == vx::kNoError &&
        (!name || !transport_->handles(*name) || transport_->open(*name, p.lockTimeout, &link) < VI_SUCCESS || !link))
        r.error = vx::kDeviceNotAccessible;
    if (r.error != vx::kNoError) {
        vx::encode(c.out, r);
        return CallOutcome::Success;
    }
    // Locks belong to the device, whichever name a link used for it.
    const std::string device = name->canonical();
    DeviceLink& state = client.links[lid];
    state.device = device;
    state.link = std::move(link);
    auto abort = std::make_shared<AbortSignal>();
    {
        std::lock_guard lock(lockMutex_);
        // The link becomes live before any lock is attempted, so device_abort can end a lock wait
        // that create_link starts.
        live_[lid] = LiveLink{abort, client.id};
    }
    // Waits for the lock up to lockTimeout; on failure the link is closed again and the reply
    // carries only the error.
    if (p.lockDevice) r.error = lockFor(lid, device, vx::kFlagWaitLock, p.lockTimeout, abort.get());
    if (r.error == vx::kNoError) {
        r.lid = lid;
        r.abortPort = abortPort_;
        r.maxRecvSize = limits_.maxRecvSize;
    } else {
        closeLink(client, client.links.find(lid), {});
    }
    vx::encode(c.out, r);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::deviceWrite(Call& c) {
    vx::WriteParmsView p;
    const vx::WriteDecode decoded = vx::decode(c.in, p, limits_.maxRecvSize);
    if (decoded == vx::WriteDecode::Malformed) return CallOutcome::GarbageArgs;
    vx::WriteResp r;
    LinkSettings settings;
    // A write longer than maxRecvSize is answered with a parameter error without looking up the
    // link.
    if (decoded == vx::WriteDecode::TooLong) {
        r.error = vx::kParameterError;
    } else if (DeviceLink* state = startCall(c.client, p.lid, p.flags, p.lockTimeout, p.ioTimeout, settings, r.error)) {
        // No bytes, no message: an unread reply stays.
        if (!p.data.empty()) {
            settings.sendEnd = (p.flags & vx::kFlagEnd) != 0;
            ViUInt32 written = 0;
            const ViStatus status = state->link->write(p.data, settings, &written);
            if (status == VI_ERROR_CONN_LOST) return CallOutcome::Drop;
            // A query's new reply replaces what was left of the last one, as it does in the device.
            if (state->replyWaiting() && state->link->messageAvailable()) dropReply(*state);
            r.error = deviceErrorOfStatus(status);
            // Never reports more than was sent, even if the link claims a larger count.
            r.size = std::min<std::uint32_t>(written, static_cast<std::uint32_t>(p.data.size()));
        }
    }
    vx::encode(c.out, r);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::deviceRead(Call& c) {
    vx::ReadParms p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    vx::ReadRespView r;
    LinkSettings settings;
    CallOutcome outcome = CallOutcome::Success;
    DeviceLink* state = startCall(c.client, p.lid, p.flags, p.lockTimeout, p.ioTimeout, settings, r.error);
    // A new reply is fetched only when none is waiting, so one reply can be handed out over
    // several reads.
    if (state && !state->replyWaiting()) r.error = fetchReply(*state, settings, outcome);
    // A dropped connection sends no reply at all.
    if (outcome != CallOutcome::Success) return outcome;
    // The term character cuts the pieces, not the reply.
    if (state && r.error == vx::kNoError)
        r.data = takePiece(*state, p.requestSize, (p.flags & vx::kFlagTermCharSet) != 0, p.termChar, r.reason);
    // r.data is a view into state.reply, so it must be encoded before dropReply frees that reply.
    vx::encode(c.out, r);
    if (state && !state->replyWaiting()) dropReply(*state);
    return CallOutcome::Success;
}

// For procedures that need no link settings; the ones filled in by startCall are thrown away.
DeviceLink* Vxi11Procedures::startCall(Client& client, const vx::GenericParms& p, std::int32_t& error) {
    LinkSettings settings;
    return startCall(client, p.lid, p.flags, p.lockTimeout, p.ioTimeout, settings, error);
}

CallOutcome Vxi11Procedures::deviceReadStb(Call& c) {
    vx::GenericParms p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    vx::ReadStbResp r;
    // The serial poll is told whether a reply is still waiting to be read.
    if (DeviceLink* state = startCall(c.client, p, r.error)) r.stb = state->link->serialPoll(state->replyWaiting());
    vx::encode(c.out, r);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::deviceClear(Call& c) {
    return onDevice(c, [this](DeviceLink& state) {
        // The stored reply is dropped before the device clears, so a later read fetches a new
        // reply.
        dropReply(state);
        return deviceErrorOfStatus(state.link->clear());
    });
}

CallOutcome Vxi11Procedures::deviceUnchanged(Call& c) {
    return onDevice(c, [](DeviceLink&) { return std::int32_t{vx::kNoError}; });
}

// Runs act only when startCall succeeds; a lock or link error is answered as it is.
CallOutcome Vxi11Procedures::onDevice(Call& c, const std::function<std::int32_t(DeviceLink&)>& act) {
    vx::GenericParms p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    std::int32_t error = vx::kNoError;
    if (DeviceLink* state = startCall(c.client, p, error)) error = act(*state);
    vx::encodeWord(c.out, error);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::deviceLock(Call& c) {
    vx::LockParms p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    DeviceLink* state = findLink(c.client, p.lid);
    // The abort signal comes from beginCall, so device_abort can end a lock wait that device_lock
    // started.
    vx::encodeWord(c.out, state ? lockFor(p.lid, state->device, p.flags, p.lockTimeout, beginCall(p.lid, c.client))
                                : vx::kInvalidLinkIdentifier);
    return CallOutcome::Success;
}

// Never waits: only the owner may unlock, and waiting links are woken.
CallOutcome Vxi11Procedures::deviceUnlock(Call& c) {
    std::int32_t lid = 0;
    if (!vx::decodeWord(c.in, lid)) return CallOutcome::GarbageArgs;
    DeviceLink* state = findLink(c.client, lid);
    std::int32_t error = vx::kInvalidLinkIdentifier;
    if (state) {
        std::lock_guard lock(lockMutex_);
        auto it = lockOwner_.find(state->device);
        error = (it != lockOwner_.end() && it->second == lid) ? vx::kNoError : vx::kNoLockHeldByThisLink;
        if (error == vx::kNoError) {
            lockOwner_.erase(it);
            lockChanged_.notify_all();
        }
    }
    vx::encodeWord(c.out, error);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::destroyLink(Call& c) {
    std::int32_t lid = 0;
    if (!vx::decodeWord(c.in, lid)) return CallOutcome::GarbageArgs;
    auto it = c.client.links.find(lid);
    const bool found = it != c.client.links.end();
    // An empty reason means no close note is recorded.
    if (found) closeLink(c.client, it, {});
    vx::encodeWord(c.out, found ? vx::kNoError : vx::kInvalidLinkIdentifier);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::deviceEnableSrq(Call& c) {
    vx::EnableSrqParms p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    DeviceLink* state = findLink(c.client, p.lid);
    // The handle goes back with each service request over the client's interrupt channel, if it has
    // one then.
    if (state && p.enable)
        state->link->onServiceRequest([channel = c.client.interrupts, handle = p.handle] { channel->post(handle); });
    else if (state)
        state->link->onServiceRequest({});
    vx::encodeWord(c.out, state ? vx::kNoError : vx::kInvalidLinkIdentifier);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::deviceDocmd(Call& c) {
    vx::DocmdParms p;
    // Data over kMaxDocmdData fails to decode and is answered as garbage arguments.
    if (!vx::decode(c.in, p, kMaxDocmdData)) return CallOutcome::GarbageArgs;
    std::int32_t error = vx::kNoError;
    LinkSettings settings;
    // Link and lock checks still apply, so a locked device reports that before "not supported".
    if (startCall(c.client, p.lid, p.flags, p.lockTimeout, p.ioTimeout, settings, error))
        error = vx::kOperationNotSupported;
    vx::encode(c.out, vx::DocmdResp{error, {}});
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::createIntrChan(Call& c) {
    vx::RemoteFunc p;
    if (!vx::decode(c.in, p)) return CallOutcome::GarbageArgs;
    InterruptChannel& channel = *c.client.interrupts;
    std::int32_t error = vx::kNoError;
    // Checks run in order: a channel already open, an address other than the client's own, then
    // the connection itself.
    if (channel.isOpen())
        error = vx::kChannelAlreadyEstablished;
    else if (p.hostAddr != c.client.peerAddress)
        error = vx::kParameterError;  // the channel goes back to the client only, never elsewhere
    else if (!channel.open(p.hostAddr, static_cast<std::uint16_t>(p.hostPort), p.progNum, p.progVers,
                           p.progFamily == 1))
        error = vx::kChannelNotEstablished;
    vx::encodeWord(c.out, error);
    return CallOutcome::Success;
}

CallOutcome Vxi11Procedures::destroyIntrChan(Call& c) {
    if (!c.in.atEnd()) return CallOutcome::GarbageArgs;
    // The answer reflects the state before the close; close() runs either way.
    vx::encodeWord(c.out, c.client.interrupts->isOpen() ? vx::kNoError : vx::kChannelNotEstablished);
    c.client.interrupts->close();
    return CallOutcome::Success;
}

// Runs on the abort channel and takes only lockMutex_. live_ holds links from every connection, so
// a link id is found no matter which connection made it.
CallOutcome Vxi11Procedures::abort(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out) {
    if (procedure != vx::kDeviceAbort) return CallOutcome::ProcUnavail;
    std::int32_t lid = 0;
    if (!vx::decodeWord(in, lid)) return CallOutcome::GarbageArgs;
    // Ends the link's call that waits on its device or on a lock (it answers error 23); with none
    // waiting, nothing.
    std::lock_guard lock(lockMutex_);
    auto it = live_.find(lid);
    if (it != live_.end()) {
        it->second.abort->raise();
        // Wakes lock waits so an aborted waiter sees its raised signal.
        lockChanged_.notify_all();
    }
    vx::encodeWord(out, it != live_.end() ? vx::kNoError : vx::kInvalidLinkIdentifier);
    return CallOutcome::Success;
}

}  // namespace ferrowynd::sim
