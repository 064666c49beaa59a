// The core channel's procedures (links, writes, reads, locks) and the abort channel's device_abort.
#include "sim/vxi11_procedures.h"

#include "net/vxi11_protocol.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ferrowynd::sim {

using namespace visa;
namespace vx = ferrowynd::vxi11;

namespace {

constexpr std::size_t kMaxLinksPerConnection = 64;
// A device_read asks for at most this much at once; the client asks again for the rest.
constexpr std::uint32_t kMaxReadSize = 4 * 1024 * 1024;
// The most data a device_docmd may carry; the server supports none of its commands.
constexpr std::uint32_t kMaxDocmdData = 1024;

std::int32_t errorOfStatus(ViStatus status) {
    if (status >= VI_SUCCESS) return vx::kNoError;
    if (status == VI_ERROR_TMO) return vx::kIoTimeout;
    if (status == VI_ERROR_RSRC_LOCKED) return vx::kDeviceLockedByAnotherLink;
    if (status == VI_ERROR_ABORT) return vx::kAbort;
    return vx::kIoError;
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
    liveLinks_.erase(lid);
    aborts_.erase(lid);
    auto it = lockOwner_.find(device);
    if (it != lockOwner_.end() && it->second == lid) {
        lockOwner_.erase(it);
        lockChanged_.notify_all();
    }
}

void Vxi11Procedures::closeAll(ConnectionLinks& links) {
    for (auto& [lid, state] : links) releaseLink(lid, state.device);
    links.clear();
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
    return liveLinks_.size();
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
                    liveLinks_.insert(lid);
                    aborts_[lid] = std::make_shared<AbortSignal>();
                }
                // Locks belong to the device, whichever name a link used for it.
                const std::string device = name->canonical();
                if (p.lockDevice) r.error = lockFor(lid, device, vx::kFlagWaitLock, p.lockTimeout);
                if (r.error == vx::kNoError) {
                    links[lid] = DeviceLink{device, std::move(link)};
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
            vx::WriteParms p;
            if (!vx::decode(in, p, maxRecvSize_)) break;
            vx::WriteResp r;
            if (DeviceLink* state = usableLink(links, p.lid, p.flags, p.lockTimeout, r.error)) {
                LinkSettings settings = callSettings(p.lid, p.ioTimeout);
                settings.sendEnd = (p.flags & vx::kFlagEnd) != 0;
                ViUInt32 written = 0;
                const ViStatus status = state->link->write(
                    std::span(reinterpret_cast<const ViByte*>(p.data.data()), p.data.size()), settings, &written);
                if (status == VI_ERROR_CONN_LOST) return CallOutcome::Drop;
                r.error = errorOfStatus(status);
                r.size = std::min<std::uint32_t>(written, static_cast<std::uint32_t>(p.data.size()));
            }
            vx::encode(out, r);
            return CallOutcome::Success;
        }
        case vx::kDeviceRead: {
            vx::ReadParms p;
            if (!vx::decode(in, p)) break;
            vx::ReadResp r;
            if (DeviceLink* state = usableLink(links, p.lid, p.flags, p.lockTimeout, r.error)) {
                LinkSettings settings = callSettings(p.lid, p.ioTimeout);
                settings.termCharEnabled = (p.flags & vx::kFlagTermCharSet) != 0;
                settings.termChar = p.termChar;
                std::vector<ViByte> buffer(std::min(p.requestSize, kMaxReadSize));
                ViUInt32 got = 0;
                const ViStatus status = state->link->read(buffer, settings, &got);
                if (status == VI_ERROR_CONN_LOST) return CallOutcome::Drop;
                r.data.assign(reinterpret_cast<const char*>(buffer.data()), std::min<std::size_t>(got, buffer.size()));
                r.error = errorOfStatus(status);
                if (status == VI_SUCCESS) r.reason = vx::kReasonEnd;
                if (status == VI_SUCCESS_TERM_CHAR) r.reason = vx::kReasonTermChar;
                if (status == VI_SUCCESS_MAX_CNT && buffer.size() == p.requestSize) r.reason = vx::kReasonRequestCount;
            }
            vx::encode(out, r);
            return CallOutcome::Success;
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
                releaseLink(lid, it->second.device);
                links.erase(it);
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
            vx::encode(out, vx::DocmdResp{vx::kOperationNotSupported, {}});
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
