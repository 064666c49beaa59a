// VXI-11 client links: create_link, device_write with END per write, device_read with its reasons
// mapped to VISA statuses, destroy_link.
#include "visa/vxi11_client.h"

#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"

#include "core/os.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ferrowynd::visa {
namespace {

// Room for a reply header and the fixed fields of any result, beside its opaque data.
constexpr std::size_t kReplyOverhead = 256;
// A device may accept less per device_write than it advertises; we never send more than this at once.
constexpr std::uint32_t kMaxWriteChunk = 1024 * 1024;
// What we assume when a device advertises no receive size (the protocol's own minimum).
constexpr std::uint32_t kMinRecvSize = 1024;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
// What one receive takes from the system at most when the caller wants less; a part of a reply at least
// this long goes from the system straight to its place.
constexpr std::size_t kReceiveBuffer = 64 * 1024;
// Timed-out calls whose replies we still expect; beyond this the oldest is forgotten.
constexpr std::size_t kMaxLateCalls = 16;
constexpr std::size_t kCallHeaderSize = 40;

std::uint32_t wordAt(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

ViStatus statusOfCall(RpcClient::Result r) {
    switch (r) {
        case RpcClient::Result::Ok: return VI_SUCCESS;
        case RpcClient::Result::Timeout: return VI_ERROR_TMO;
        case RpcClient::Result::ConnectionLost: return VI_ERROR_CONN_LOST;
        case RpcClient::Result::Rejected:
        case RpcClient::Result::Garbage: break;
    }
    return VI_ERROR_IO;
}

ViStatus statusOfDeviceError(std::int32_t error) {
    switch (error) {
        case vxi11::kNoError: return VI_SUCCESS;
        case vxi11::kIoTimeout: return VI_ERROR_TMO;
        case vxi11::kDeviceLockedByAnotherLink: return VI_ERROR_RSRC_LOCKED;
        // A link the server no longer knows is a device that is not there for us any more.
        case vxi11::kDeviceNotAccessible:
        case vxi11::kInvalidLinkIdentifier:
        case vxi11::kInvalidAddress: return VI_ERROR_RSRC_NFOUND;
        case vxi11::kOperationNotSupported: return VI_ERROR_NSUP_OPER;
        case vxi11::kOutOfResources: return VI_ERROR_ALLOC;
        case vxi11::kAbort: return VI_ERROR_ABORT;
        case vxi11::kIoError:
        default: return VI_ERROR_IO;
    }
}

// The io_timeout to give the device: what is left of the caller's time-out.
std::uint32_t msLeft(std::chrono::steady_clock::time_point end, std::uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) return kInfinite;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<std::uint32_t>(std::max<long long>(0, left.count()));
}

class Vxi11Link final : public Link {
public:
    Vxi11Link(RpcClient rpc, std::int32_t lid, std::uint32_t maxRecvSize, std::uint32_t networkGraceMs)
        : rpc_(std::move(rpc)),
          lid_(lid),
          graceMs_(networkGraceMs),
          chunk_(std::clamp(maxRecvSize == 0 ? kMinRecvSize : maxRecvSize, std::uint32_t{1}, kMaxWriteChunk)) {}

    ~Vxi11Link() override {
        if (!rpc_.usable()) return;
        args_.clear();
        vxi11::encodeWord(args_, lid_);
        std::span<const std::uint8_t> results;
        rpc_.call(vxi11::kDestroyLink, args_.bytes(), {}, kReplyOverhead, net::Deadline::afterMs(1000), results);
    }

    ViStatus write(std::span<const ViByte> data, const LinkSettings& settings, ViUInt32* written) override {
        *written = 0;
        if (!rpc_.usable()) return VI_ERROR_CONN_LOST;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(settings.timeoutMs == kInfinite ? 0 : settings.timeoutMs);
        std::size_t sent = 0;
        // An empty write still goes out: it may carry END alone.
        do {
            const std::size_t length = std::min<std::size_t>(chunk_, data.size() - sent);
            const bool last = sent + length == data.size();
            const std::uint32_t ioTimeout = msLeft(end, settings.timeoutMs);
            // Device_WriteParms up to the data's length word; the caller's bytes go out from where they are.
            args_.clear();
            args_.i32(lid_);
            args_.u32(ioTimeout);
            args_.u32(0);  // lock_timeout
            // One VISA write may span several device_writes: END goes only with the last of them.
            args_.u32((last && settings.sendEnd) ? vxi11::kFlagEnd : 0u);
            args_.u32(static_cast<std::uint32_t>(length));
            std::span<const std::uint8_t> results;
            const RpcClient::Result r = rpc_.call(vxi11::kDeviceWrite, args_.bytes(), data.subspan(sent, length),
                                                  kReplyOverhead, replyDeadline(ioTimeout), results);
            if (r != RpcClient::Result::Ok) return statusOfCall(r);
            xdr::Reader in(results);
            vxi11::WriteResp resp;
            if (!vxi11::decode(in, resp) || resp.size > length) return VI_ERROR_IO;
            sent += resp.size;
            *written = static_cast<ViUInt32>(sent);
            if (resp.error != vxi11::kNoError) return statusOfDeviceError(resp.error);
            if (resp.size == 0 && length > 0) return VI_ERROR_IO;  // a device that takes nothing would loop for ever
        } while (sent < data.size());
        return VI_SUCCESS;
    }

    ViStatus read(std::span<ViByte> buf, const LinkSettings& settings, ViUInt32* got) override {
        *got = 0;
        if (!rpc_.usable()) return VI_ERROR_CONN_LOST;
        if (buf.empty()) return VI_SUCCESS_MAX_CNT;
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(settings.timeoutMs == kInfinite ? 0 : settings.timeoutMs);
        std::size_t filled = 0;
        for (;;) {
            vxi11::ReadParms parms;
            parms.lid = lid_;
            parms.requestSize = static_cast<std::uint32_t>(std::min<std::size_t>(buf.size() - filled, 0x7FFFFFFF));
            parms.ioTimeout = msLeft(end, settings.timeoutMs);
            parms.flags = settings.termCharEnabled ? vxi11::kFlagTermCharSet : 0u;
            parms.termChar = settings.termChar;
            args_.clear();
            vxi11::encode(args_, parms);
            std::span<const std::uint8_t> results;
            const RpcClient::Result r =
                rpc_.call(vxi11::kDeviceRead, args_.bytes(), {}, parms.requestSize + kReplyOverhead,
                          replyDeadline(parms.ioTimeout), results);
            if (r != RpcClient::Result::Ok) return statusOfCall(r);
            // Device_ReadResp read in place; the device may not send more than was asked for.
            xdr::Reader in(results);
            std::int32_t error = 0;
            std::int32_t reason = 0;
            std::span<const std::uint8_t> data;
            if (!in.i32(error) || !in.i32(reason) || !in.opaqueView(data, parms.requestSize) || !in.atEnd())
                return VI_ERROR_IO;
            if (!data.empty()) std::memcpy(buf.data() + filled, data.data(), data.size());
            filled += data.size();
            *got = static_cast<ViUInt32>(filled);
            if (error != vxi11::kNoError) return statusOfDeviceError(error);
            if (reason & vxi11::kReasonEnd) return VI_SUCCESS;
            if (reason & vxi11::kReasonTermChar) return VI_SUCCESS_TERM_CHAR;
            if (filled == buf.size()) return VI_SUCCESS_MAX_CNT;
            // No reason given: the device sent what it had room for; ask for the rest.
            if (settings.timeoutMs != kInfinite && std::chrono::steady_clock::now() >= end) return VI_ERROR_TMO;
        }
    }

private:
    net::Deadline replyDeadline(std::uint32_t ioTimeoutMs) const {
        if (ioTimeoutMs == kInfinite) return net::Deadline::never();
        return net::Deadline::afterMs(std::uint64_t{ioTimeoutMs} + graceMs_);
    }

    RpcClient rpc_;
    std::int32_t lid_;
    std::uint32_t graceMs_;
    std::uint32_t chunk_;
    xdr::Writer args_;  // reused: a call allocates nothing once the link has run a while
};

ViStatus connectStatus(net::IoResult r) { return r == net::IoResult::Timeout ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND; }

}  // namespace

RpcClient::RpcClient(net::Socket socket, std::uint32_t program, std::uint32_t version)
    : socket_(std::move(socket)),
      program_(program),
      version_(version),
      xid_(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

RpcClient::Result RpcClient::call(std::uint32_t procedure, std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> tail, std::size_t maxReply,
                                  const net::Deadline& deadline, std::span<const std::uint8_t>& results) {
    results = {};
    if (!usable_) return Result::ConnectionLost;
    static constexpr std::uint8_t kZeros[4] = {};
    const std::size_t padding = (4 - tail.size() % 4) % 4;
    const std::size_t length = kCallHeaderSize + head.size() + tail.size() + padding;
    if (length > rpc::kMaxFragmentLength) return Result::Rejected;
    const std::uint32_t xid = ++xid_;
    // The whole call is one fragment: its mark, the call header and head in one buffer, tail where it is.
    xdr::Writer& out = header_;
    out.clear();
    out.u32(static_cast<std::uint32_t>(length) | rpc::kLastFragment);
    rpc::encodeCall(out, {xid, program_, version_, procedure});
    out.bytes().insert(out.bytes().end(), head.begin(), head.end());
    const std::span<const std::uint8_t> pieces[] = {out.bytes(), tail, std::span(kZeros, padding)};
    const net::IoResult sent = socket_.sendPieces(pieces, deadline);
    // A half-sent record leaves the stream out of step.
    if (sent != net::IoResult::Ok)
        return fail(sent == net::IoResult::Timeout ? Result::Timeout : Result::ConnectionLost);
    return receiveReply(xid, maxReply, deadline, results);
}

net::IoResult RpcClient::take(std::uint8_t* data, std::size_t count, const net::Deadline& deadline) {
    while (count > 0) {
        if (inTail_ > inHead_) {
            const std::size_t n = std::min(inTail_ - inHead_, count);
            if (data) {
                std::memcpy(data, in_.data() + inHead_, n);
                data += n;
            }
            inHead_ += n;
            count -= n;
            taken_ += n;
            continue;
        }
        inHead_ = inTail_ = 0;
        std::size_t got = 0;
        if (data && count >= kReceiveBuffer) {
            const net::IoResult r = socket_.receiveWaiting(data, count, got, deadline);
            if (r != net::IoResult::Ok) return r;
            data += got;
            count -= got;
            taken_ += got;
            continue;
        }
        if (in_.size() != kReceiveBuffer) in_.resize(kReceiveBuffer);
        const net::IoResult r = socket_.receiveWaiting(in_.data(), in_.size(), got, deadline);
        if (r != net::IoResult::Ok) return r;
        inTail_ = got;
    }
    return net::IoResult::Ok;
}

std::size_t RpcClient::lateLimit(std::uint32_t xid, std::size_t otherwise) {
    for (auto it = late_.begin(); it != late_.end(); ++it) {
        if (it->first != xid) continue;
        const std::size_t limit = it->second;
        late_.erase(it);
        return limit;
    }
    return otherwise;
}

RpcClient::Result RpcClient::receiveReply(std::uint32_t xid, std::size_t maxReply, const net::Deadline& deadline,
                                          std::span<const std::uint8_t>& results) {
    for (;;) {
        const std::uint64_t recordStart = taken_;
        // Nothing of a reply taken yet: a time-out leaves the stream in step, and the reply, should it
        // come after all, is skipped by the call that finds it.
        auto lost = [&](net::IoResult r) {
            if (r == net::IoResult::Timeout && taken_ == recordStart) {
                if (late_.size() == kMaxLateCalls) late_.erase(late_.begin());
                late_.emplace_back(xid, maxReply);
                return Result::Timeout;
            }
            return fail(r == net::IoResult::Timeout ? Result::Timeout : Result::ConnectionLost);
        };
        // A late reply is bounded by its own call's limit, not by this one's, and dropped as it comes.
        std::size_t limit = maxReply;
        bool skip = false;
        std::size_t total = 0;
        for (std::size_t fragments = 0;; ++fragments) {
            if (fragments == rpc::kMaxFragments) return fail(Result::Garbage);
            std::uint8_t mark[4];
            net::IoResult r = take(mark, sizeof mark, deadline);
            if (r != net::IoResult::Ok) return lost(r);
            const auto [length, last] = rpc::decodeMark(mark);
            std::size_t start = 0;  // bytes of this fragment already taken
            if (fragments == 0) {
                // No reply, late or not, may be longer than this: refuse it before waiting for more of it.
                std::size_t most = maxReply;
                for (const auto& call : late_) most = std::max(most, call.second);
                if (length > most) return fail(Result::Garbage);
            }
            if (fragments == 0 && length >= 8) {
                // The xid and the message type tell a reply to skip from ours, and both from garbage.
                std::uint8_t words[8];
                r = take(words, sizeof words, deadline);
                if (r != net::IoResult::Ok) return lost(r);
                if (wordAt(words + 4) != rpc::kMsgReply) return fail(Result::Garbage);
                const std::uint32_t replyXid = wordAt(words);
                if (replyXid != xid) {
                    skip = true;
                    limit = lateLimit(replyXid, maxReply);
                }
                if (length <= limit && !skip) {
                    if (record_.size() < length) record_.resize(length);
                    std::memcpy(record_.data(), words, sizeof words);
                }
                start = sizeof words;
            }
            if (length > limit - total) return fail(Result::Garbage);
            if (!skip && record_.size() < total + length) record_.resize(total + length);
            r = take(skip ? nullptr : record_.data() + total + start, length - start, deadline);
            if (r != net::IoResult::Ok) return lost(r);
            total += length;
            if (last) break;
        }
        if (skip) continue;
        xdr::Reader in(std::span<const std::uint8_t>(record_.data(), total));
        rpc::ReplyHeader header;
        if (!rpc::decodeReply(in, header)) return fail(Result::Garbage);
        if (header.xid != xid) {
            // Its first fragment was too short to tell the xid at once.
            lateLimit(header.xid, 0);
            continue;
        }
        if (!header.accepted || header.stat != rpc::AcceptStat::Success) return Result::Rejected;
        results = std::span<const std::uint8_t>(record_.data(), total).subspan(total - in.remaining());
        return Result::Ok;
    }
}

ViStatus portmapGetPort(const std::string& host, std::uint16_t portmapPort, std::uint32_t program,
                        std::uint32_t version, const net::Deadline& deadline, std::uint16_t* port) {
    *port = 0;
    net::Socket socket;
    const net::IoResult connected = net::Socket::connect(host, portmapPort, deadline, socket, nullptr);
    if (connected != net::IoResult::Ok) return connectStatus(connected);
    RpcClient rpc(std::move(socket), portmap::kProgram, portmap::kVersion);
    xdr::Writer args;
    portmap::encode(args, {program, version, portmap::kProtoTcp, 0});
    std::span<const std::uint8_t> results;
    const RpcClient::Result r = rpc.call(portmap::kProcGetPort, args.bytes(), {}, kReplyOverhead, deadline, results);
    if (r != RpcClient::Result::Ok) return statusOfCall(r);
    xdr::Reader in(results);
    std::uint32_t value = 0;
    if (!portmap::decodePort(in, value)) return VI_ERROR_IO;
    *port = static_cast<std::uint16_t>(value);
    return VI_SUCCESS;
}

bool Vxi11Transport::handles(const ResourceName& name) const { return name.kind == ResourceName::Kind::TcpipInstr; }

ViStatus Vxi11Transport::open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) {
    const net::Deadline deadline = net::Deadline::afterMs(options_.connectTimeoutMs);
    std::uint16_t port = 0;
    if (name.port) {
        port = static_cast<std::uint16_t>(*name.port);
    } else {
        const ViStatus found =
            portmapGetPort(name.host, options_.portmapPort, vxi11::kCoreProgram, vxi11::kVersion, deadline, &port);
        if (found < VI_SUCCESS) return found;
        if (port == 0) return VI_ERROR_RSRC_NFOUND;  // the host serves no VXI-11
    }
    net::Socket socket;
    const net::IoResult connected = net::Socket::connect(name.host, port, deadline, socket, nullptr);
    if (connected != net::IoResult::Ok) return connectStatus(connected);
    RpcClient rpc(std::move(socket), vxi11::kCoreProgram, vxi11::kVersion);

    vxi11::CreateLinkParms parms;
    parms.clientId = static_cast<std::int32_t>(os::processId());
    parms.lockDevice = false;
    parms.lockTimeout = openTimeoutMs;
    parms.device = name.device;
    xdr::Writer args;
    vxi11::encode(args, parms);
    std::span<const std::uint8_t> results;
    const RpcClient::Result r = rpc.call(vxi11::kCreateLink, args.bytes(), {}, kReplyOverhead, deadline, results);
    if (r != RpcClient::Result::Ok) return statusOfCall(r);
    xdr::Reader in(results);
    vxi11::CreateLinkResp resp;
    if (!vxi11::decode(in, resp)) return VI_ERROR_IO;
    if (resp.error != vxi11::kNoError) return statusOfDeviceError(resp.error);
    *link = std::make_unique<Vxi11Link>(std::move(rpc), resp.lid, resp.maxRecvSize, options_.networkGraceMs);
    return VI_SUCCESS;
}

}  // namespace ferrowynd::visa
