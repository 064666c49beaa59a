// The core channel's procedures (links, writes, reads, locks) and the abort channel's device_abort.
#include "sim/vxi11_procedures.h"

#include "net/vxi11_protocol.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

namespace ferrowynd::sim {

using namespace visa;
namespace vx = ferrowynd::vxi11;

namespace {

constexpr std::size_t kMaxLinksPerConnection = 64;
// The most of one reply a link keeps; a device's reply beyond it is lost, and its last piece has no END.
constexpr std::size_t kMaxReplySize = 4 * 1024 * 1024;
// The status byte's message-available bit.
constexpr std::uint8_t kStbMav = 0x10;
// The most data a device_docmd may carry; the server supports none of its commands.
constexpr std::uint32_t kMaxDocmdData = 1024;

std::int32_t errorOfStatus(ViStatus status) {
    if (status >= VI_SUCCESS) return vx::kNoError;
    if (status == VI_ERROR_TMO) return vx::kIoTimeout;
    if (status == VI_ERROR_RSRC_LOCKED) return vx::kDeviceLockedByAnotherLink;
    if (status == VI_ERROR_ABORT) return vx::kAbort;
    return vx::kIoError;
}

// The next piece of the link's reply for a read of at most count bytes, with the reasons it ends.
std::span<const ViByte> takePiece(DeviceLink& state, std::uint32_t count, bool termCharSet, ViByte termChar,
                                  std::int32_t& reason) {
    const ViByte* begin = state.reply.get() + state.replyPos;
    std::size_t n = std::min<std::size_t>(count, state.replySize - state.replyPos);
    reason = 0;
    if (termCharSet) {
        const ViByte* hit = std::find(begin, begin + n, termChar);
        if (hit != begin + n) {
            n = static_cast<std::size_t>(hit - begin) + 1;
            reason |= vx::kReasonTermChar;
        }
    }
    if (n == count) reason |= vx::kReasonRequestCount;
    state.replyPos += n;
    if (state.replyPos == state.replySize) reason |= state.replyEndReason;
    return {begin, n};
}

}  // namespace

Vxi11Procedures::Vxi11Procedures(std::shared_ptr<Transport> transport, DeviceResolver resolver,
                                 std::uint32_t maxRecvSize)
    : transport_(std::move(transport)), resolver_(std::move(resolver)), maxRecvSize_(maxRecvSize) {}

// Waits, as the flags allow, until no other link holds the device's lock; lockMutex_ is held.
std::int32_t Vxi11Procedures::waitUnlocked(std::unique_lock<std::mutex>& lock, std::int32_t lid,
                                           const std::string& device, std::uint32_t flags, std::uint32_t timeoutMs) {
    auto isFree = [&] {
        auto it = lockOwner_.find(device);
        return it == lockOwner_.end() || it->second == lid;
    };
    // A server that is stopping wakes every waiter; the wait then fails.
    auto freeOrStopping = [&] { return isFree() || stopping_; };
    if (isFree()) return vx::kNoError;
    if (!(flags & vx::kFlagWaitLock) || timeoutMs == 0) return vx::kDeviceLockedByAnotherLink;
    return lockChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), freeOrStopping) && isFree()
               ? vx::kNoError
               : vx::kDeviceLockedByAnotherLink;
}

std::int32_t Vxi11Procedures::lockFor(std::int32_t lid, const std::string& device, std::uint32_t flags,
                                      std::uint32_t timeoutMs) {
    std::unique_lock lock(lockMutex_);
    // A link that holds the lock already cannot take it again.
    if (auto it = lockOwner_.find(device); it != lockOwner_.end() && it->second == lid)
        return vx::kDeviceLockedByAnotherLink;
    std::int32_t error = waitUnlocked(lock, lid, device, flags, timeoutMs);
    if (error == vx::kNoError) lockOwner_[device] = lid;
    return error;
}

// A link may use its device unless another link holds the device's lock.
DeviceLink* Vxi11Procedures::usableLink(ConnectionLinks& links, std::int32_t lid, std::uint32_t flags,
                                        std::uint32_t lockTimeoutMs, std::int32_t& error) {
    auto it = links.find(lid);
    if (it == links.end()) {
        error = vx::kInvalidLinkIdentifier;
        return nullptr;
    }
    std::unique_lock lock(lockMutex_);
    error = waitUnlocked(lock, lid, it->second.device, flags, lockTimeoutMs);
    return error == vx::kNoError ? &it->second : nullptr;
}

void Vxi11Procedures::releaseLink(std::int32_t lid, const std::string& device) {
    std::lock_guard lock(lockMutex_);
    aborts_.erase(lid);
    auto it = lockOwner_.find(device);
    if (it != lockOwner_.end() && it->second == lid) {
        lockOwner_.erase(it);
        lockChanged_.notify_all();
    }
}

void Vxi11Procedures::closeAll(ConnectionLinks& links) {
    // A link counts as live (linkCount) until its session has closed.
    while (!links.empty()) {
        const auto it = links.begin();
        const std::int32_t lid = it->first;
        const std::string device = it->second.device;
        links.erase(it);
        releaseLink(lid, device);
    }
}

void Vxi11Procedures::stop() {
    std::lock_guard lock(lockMutex_);
    stopping_ = true;
    lockChanged_.notify_all();
    for (auto& [lid, signal] : aborts_) signal->raise();
}

LinkSettings Vxi11Procedures::callSettings(std::int32_t lid, std::uint32_t ioTimeoutMs) {
    LinkSettings settings;
    settings.timeoutMs = ioTimeoutMs;
    std::lock_guard lock(lockMutex_);
    // The signal lives as long as its link, which only this connection's thread destroys.
    if (auto it = aborts_.find(lid); it != aborts_.end()) {
        settings.abort = it->second.get();
        // A server that is stopping ends every call's wait at once.
        if (!stopping_) settings.abort->clear();
    }
    return settings;
}

std::size_t Vxi11Procedures::linkCount() const {
    std::lock_guard lock(lockMutex_);
    return aborts_.size();
}

CallOutcome Vxi11Procedures::core(std::uint32_t procedure, xdr::Reader& in, ConnectionLinks& links, xdr::Writer& out) {
    auto findLink = [&](std::int32_t lid) -> DeviceLink* {
        auto it = links.find(lid);
        return it == links.end() ? nullptr : &it->second;
    };
    switch (procedure) {
        case vx::kCreateLink: {
            vx::CreateLinkParms p;
            if (!vx::decode(in, p)) break;
            vx::CreateLinkResp r;
            const std::optional<ResourceName> name = resolver_(p.device);
            std::unique_ptr<Link> link;
            if (links.size() >= kMaxLinksPerConnection) {
                r.error = vx::kOutOfResources;
            } else if (!name || !transport_->handles(*name) ||
                       transport_->open(*name, p.lockTimeout, &link) < VI_SUCCESS || !link) {
                r.error = vx::kDeviceNotAccessible;
            } else {
                std::int32_t lid = 0;
                {
                    std::lock_guard lock(lockMutex_);
                    lid = nextLink_++;
                    aborts_[lid] = std::make_shared<AbortSignal>();
                }
                // Locks belong to the device, whichever name a link used for it.
                const std::string device = name->canonical();
                if (p.lockDevice) r.error = lockFor(lid, device, vx::kFlagWaitLock, p.lockTimeout);
                if (r.error == vx::kNoError) {
                    DeviceLink& state = links[lid];
                    state.device = device;
                    state.link = std::move(link);
                    r.lid = lid;
                    r.abortPort = abortPort_;
                    r.maxRecvSize = maxRecvSize_;
                } else {
                    releaseLink(lid, device);
                }
            }
            vx::encode(out, r);
            return CallOutcome::Success;
        }
        case vx::kDeviceWrite: {
            vx::WriteParmsView p;
            const vx::WriteDecode decoded = vx::decode(in, p, maxRecvSize_);
            if (decoded == vx::WriteDecode::Malformed) break;
            vx::WriteResp r;
            if (decoded == vx::WriteDecode::TooLong) {
                r.error = vx::kParameterError;
            } else if (DeviceLink* state = usableLink(links, p.lid, p.flags, p.lockTimeout, r.error)) {
                // No bytes, no message: an unread reply stays.
                if (!p.data.empty()) {
                    LinkSettings settings = callSettings(p.lid, p.ioTimeout);
                    settings.sendEnd = (p.flags & vx::kFlagEnd) != 0;
                    ViUInt32 written = 0;
                    const ViStatus status = state->link->write(p.data, settings, &written);
                    if (status == VI_ERROR_CONN_LOST) return CallOutcome::Drop;
                    // A query's new reply replaces what was left of the last one, as it does in the device.
                    if (state->replyWaiting() && state->link->messageAvailable()) state->dropReply();
                    r.error = errorOfStatus(status);
                    r.size = std::min<std::uint32_t>(written, static_cast<std::uint32_t>(p.data.size()));
                }
            }
            vx::encode(out, r);
            return CallOutcome::Success;
        }
        case vx::kDeviceRead: {
            vx::ReadParms p;
            if (!vx::decode(in, p)) break;
            std::int32_t error = vx::kNoError;
            std::int32_t reason = 0;
            std::span<const ViByte> piece;
            if (DeviceLink* state = usableLink(links, p.lid, p.flags, p.lockTimeout, error)) {
                if (!state->replyWaiting()) {
                    LinkSettings settings = callSettings(p.lid, p.ioTimeout);
                    if (!state->reply) state->reply = std::make_unique_for_overwrite<ViByte[]>(kMaxReplySize);
                    ViUInt32 got = 0;
                    const ViStatus status =
                        state->link->read(std::span(state->reply.get(), kMaxReplySize), settings, &got);
                    if (status == VI_ERROR_CONN_LOST) return CallOutcome::Drop;
                    error = errorOfStatus(status);
                    state->replyPos = 0;
                    state->replySize = error == vx::kNoError ? std::min<std::size_t>(got, kMaxReplySize) : 0;
                    state->replyEndReason = status == VI_SUCCESS             ? vx::kReasonEnd
                                            : status == VI_SUCCESS_TERM_CHAR ? vx::kReasonTermChar
                                                                             : 0;
                }
                // The term character cuts the pieces, not the reply.
                if (error == vx::kNoError)
                    piece = takePiece(*state, p.requestSize, (p.flags & vx::kFlagTermCharSet) != 0, p.termChar, reason);
            }
            out.i32(error);
            out.i32(reason);
            out.opaque(piece);
            return CallOutcome::Success;
        }
        case vx::kDeviceReadStb:
        case vx::kDeviceTrigger:
        case vx::kDeviceClear:
        case vx::kDeviceRemote:
        case vx::kDeviceLocal: {
            vx::GenericParms p;
            if (!vx::decode(in, p)) break;
            // Trigger, remote and local change nothing the simulated module has.
            std::int32_t error = vx::kNoError;
            std::uint8_t stb = 0;
            if (DeviceLink* state = usableLink(links, p.lid, p.flags, p.lockTimeout, error)) {
                if (procedure == vx::kDeviceClear) {
                    state->dropReply();
                    error = errorOfStatus(state->link->clear());
                }
                if (procedure == vx::kDeviceReadStb && (state->replyWaiting() || state->link->messageAvailable()))
                    stb |= kStbMav;
            }
            if (procedure == vx::kDeviceReadStb)
                vx::encode(out, vx::ReadStbResp{error, stb});
            else
                vx::encodeWord(out, error);
            return CallOutcome::Success;
        }
        case vx::kDeviceLock: {
            vx::LockParms p;
            if (!vx::decode(in, p)) break;
            DeviceLink* state = findLink(p.lid);
            vx::encodeWord(out,
                           state ? lockFor(p.lid, state->device, p.flags, p.lockTimeout) : vx::kInvalidLinkIdentifier);
            return CallOutcome::Success;
        }
        case vx::kDeviceUnlock: {
            std::int32_t lid = 0;
            if (!vx::decodeWord(in, lid)) break;
            DeviceLink* state = findLink(lid);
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
            vx::encodeWord(out, error);
            return CallOutcome::Success;
        }
        case vx::kDestroyLink: {
            std::int32_t lid = 0;
            if (!vx::decodeWord(in, lid)) break;
            auto it = links.find(lid);
            if (it == links.end()) {
                vx::encodeWord(out, vx::kInvalidLinkIdentifier);
            } else {
                const std::string device = it->second.device;
                links.erase(it);
                releaseLink(lid, device);
                vx::encodeWord(out, vx::kNoError);
            }
            return CallOutcome::Success;
        }
        case vx::kDeviceEnableSrq: {
            vx::EnableSrqParms p;
            if (!vx::decode(in, p)) break;
            vx::encodeWord(out, vx::kOperationNotSupported);
            return CallOutcome::Success;
        }
        case vx::kDeviceDoCmd: {
            vx::DocmdParms p;
            if (!vx::decode(in, p, kMaxDocmdData)) break;
            std::int32_t error = vx::kNoError;
            if (usableLink(links, p.lid, p.flags, p.lockTimeout, error)) error = vx::kOperationNotSupported;
            vx::encode(out, vx::DocmdResp{error, {}});
            return CallOutcome::Success;
        }
        case vx::kCreateIntrChan: {
            vx::RemoteFunc p;
            if (!vx::decode(in, p)) break;
            vx::encodeWord(out, vx::kOperationNotSupported);
            return CallOutcome::Success;
        }
        case vx::kDestroyIntrChan:
            if (!in.atEnd()) break;
            vx::encodeWord(out, vx::kChannelNotEstablished);
            return CallOutcome::Success;
        default: return CallOutcome::ProcUnavail;
    }
    return CallOutcome::GarbageArgs;
}

CallOutcome Vxi11Procedures::abort(std::uint32_t procedure, xdr::Reader& in, xdr::Writer& out) {
    if (procedure != vx::kDeviceAbort) return CallOutcome::ProcUnavail;
    std::int32_t lid = 0;
    if (!vx::decodeWord(in, lid)) return CallOutcome::GarbageArgs;
    // Ends the link's call that waits on its device (it answers error 23); with none waiting, nothing.
    std::lock_guard lock(lockMutex_);
    auto it = aborts_.find(lid);
    if (it != aborts_.end()) it->second->raise();
    vx::encodeWord(out, it != aborts_.end() ? vx::kNoError : vx::kInvalidLinkIdentifier);
    return CallOutcome::Success;
}

}  // namespace ferrowynd::sim
