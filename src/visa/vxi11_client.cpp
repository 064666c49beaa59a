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
// The device answers within its io_timeout; the network gets this much more before we give up.
constexpr std::uint32_t kNetworkGraceMs = 500;
// A device may accept less per device_write than it advertises; we never send more than this at once.
constexpr std::uint32_t kMaxWriteChunk = 1024 * 1024;
// What we assume when a device advertises no receive size (the protocol's own minimum).
constexpr std::uint32_t kMinRecvSize = 1024;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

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
        case vxi11::kDeviceNotAccessible:
        case vxi11::kInvalidAddress: return VI_ERROR_RSRC_NFOUND;
        case vxi11::kInvalidLinkIdentifier: return VI_ERROR_CONN_LOST;
        case vxi11::kOperationNotSupported: return VI_ERROR_NSUP_OPER;
        case vxi11::kOutOfResources: return VI_ERROR_ALLOC;
        default: return VI_ERROR_IO;
    }
}

// The io_timeout to give the device: what is left of the caller's time-out.
std::uint32_t msLeft(std::chrono::steady_clock::time_point end, std::uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) return kInfinite;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<std::uint32_t>(std::max<long long>(0, left.count()));
}

std::span<const std::uint8_t> results(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    return std::span<const std::uint8_t>(reply).subspan(offset);
}

net::Deadline replyDeadline(std::uint32_t ioTimeoutMs) {
    if (ioTimeoutMs == kInfinite) return net::Deadline::never();
    return net::Deadline::afterMs(std::uint64_t{ioTimeoutMs} + kNetworkGraceMs);
}

class Vxi11Link final : public Link {
public:
    Vxi11Link(RpcClient rpc, std::int32_t lid, std::uint32_t maxRecvSize)
        : rpc_(std::move(rpc)),
          lid_(lid),
          chunk_(std::clamp(maxRecvSize == 0 ? kMinRecvSize : maxRecvSize, std::uint32_t{1}, kMaxWriteChunk)) {}

    ~Vxi11Link() override {
        if (!rpc_.usable()) return;
        xdr::Writer args;
        vxi11::encodeWord(args, lid_);
        std::vector<std::uint8_t> reply;
        std::size_t offset = 0;
        rpc_.call(vxi11::kDestroyLink, args, kReplyOverhead, net::Deadline::afterMs(1000), reply, offset);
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
            vxi11::WriteParms parms;
            parms.lid = lid_;
            parms.ioTimeout = msLeft(end, settings.timeoutMs);
            parms.lockTimeout = 0;
            // One VISA write may span several device_writes: END goes only with the last of them.
            parms.flags = (last && settings.sendEnd) ? vxi11::kFlagEnd : 0u;
            parms.data.assign(reinterpret_cast<const char*>(data.data()) + sent, length);
            xdr::Writer args;
            vxi11::encode(args, parms);
            const RpcClient::Result r =
                rpc_.call(vxi11::kDeviceWrite, args, kReplyOverhead, replyDeadline(parms.ioTimeout), reply_, offset_);
            if (r != RpcClient::Result::Ok) return statusOfCall(r);
            xdr::Reader in(results(reply_, offset_));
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
            xdr::Writer args;
            vxi11::encode(args, parms);
            const RpcClient::Result r = rpc_.call(vxi11::kDeviceRead, args, parms.requestSize + kReplyOverhead,
                                                  replyDeadline(parms.ioTimeout), reply_, offset_);
            if (r != RpcClient::Result::Ok) return statusOfCall(r);
            xdr::Reader in(results(reply_, offset_));
            vxi11::ReadResp resp;
            // The device may not send more than was asked for; that bound also caps what we keep.
            if (!vxi11::decode(in, resp, parms.requestSize)) return VI_ERROR_IO;
            std::memcpy(buf.data() + filled, resp.data.data(), resp.data.size());
            filled += resp.data.size();
            *got = static_cast<ViUInt32>(filled);
            if (resp.error != vxi11::kNoError) return statusOfDeviceError(resp.error);
            if (resp.reason & vxi11::kReasonEnd) return VI_SUCCESS;
            if (resp.reason & vxi11::kReasonTermChar) return VI_SUCCESS_TERM_CHAR;
            if (filled == buf.size()) return VI_SUCCESS_MAX_CNT;
            // No reason given: the device sent what it had room for; ask for the rest.
            if (settings.timeoutMs != kInfinite && std::chrono::steady_clock::now() >= end) return VI_ERROR_TMO;
        }
    }

private:
    RpcClient rpc_;
    std::int32_t lid_;
    std::uint32_t chunk_;
    std::vector<std::uint8_t> reply_;
    std::size_t offset_ = 0;
};

ViStatus connectStatus(net::IoResult r) { return r == net::IoResult::Timeout ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND; }

}  // namespace

RpcClient::RpcClient(net::Socket socket, std::uint32_t program, std::uint32_t version)
    : socket_(std::move(socket)),
      program_(program),
      version_(version),
      xid_(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

RpcClient::Result RpcClient::call(std::uint32_t procedure, const xdr::Writer& args, std::size_t maxReply,
                                  const net::Deadline& deadline, std::vector<std::uint8_t>& reply,
                                  std::size_t& resultsOffset) {
    if (!usable_) return Result::ConnectionLost;
    const std::uint32_t xid = ++xid_;
    xdr::Writer message;
    message.bytes().reserve(40 + args.size());
    rpc::encodeCall(message, {xid, program_, version_, procedure});
    message.bytes().insert(message.bytes().end(), args.bytes().begin(), args.bytes().end());
    sendBuffer_.clear();
    rpc::appendRecord(sendBuffer_, message.bytes());
    const net::IoResult sent = socket_.sendAll(sendBuffer_, deadline);
    if (sent != net::IoResult::Ok) {
        // A half-sent record leaves the stream out of step.
        usable_ = false;
        return sent == net::IoResult::Timeout ? Result::Timeout : Result::ConnectionLost;
    }
    for (;;) {
        // Nothing of the reply has come yet: a time-out here leaves the stream in step.
        const net::IoResult ready = socket_.waitReadable(deadline);
        if (ready == net::IoResult::Timeout) return Result::Timeout;
        if (ready != net::IoResult::Ok) {
            usable_ = false;
            return Result::ConnectionLost;
        }
        const rpc::RecordStatus status = rpc::readRecord(socket_, maxReply, deadline, reply);
        if (status != rpc::RecordStatus::Ok) {
            usable_ = false;
            switch (status) {
                case rpc::RecordStatus::Timeout: return Result::Timeout;
                case rpc::RecordStatus::Closed:
                case rpc::RecordStatus::Error: return Result::ConnectionLost;
                default: return Result::Garbage;
            }
        }
        xdr::Reader in(reply);
        rpc::ReplyHeader header;
        if (!rpc::decodeReply(in, header)) {
            usable_ = false;
            return Result::Garbage;
        }
        if (header.xid != xid) continue;  // the late answer to a call that timed out
        if (!header.accepted || header.stat != rpc::AcceptStat::Success) return Result::Rejected;
        resultsOffset = reply.size() - in.remaining();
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
    std::vector<std::uint8_t> reply;
    std::size_t offset = 0;
    const RpcClient::Result r = rpc.call(portmap::kProcGetPort, args, kReplyOverhead, deadline, reply, offset);
    if (r != RpcClient::Result::Ok) return statusOfCall(r);
    xdr::Reader in(results(reply, offset));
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
    std::vector<std::uint8_t> reply;
    std::size_t offset = 0;
    const RpcClient::Result r = rpc.call(vxi11::kCreateLink, args, kReplyOverhead, deadline, reply, offset);
    if (r != RpcClient::Result::Ok) return statusOfCall(r);
    xdr::Reader in(results(reply, offset));
    vxi11::CreateLinkResp resp;
    if (!vxi11::decode(in, resp)) return VI_ERROR_IO;
    if (resp.error != vxi11::kNoError) return statusOfDeviceError(resp.error);
    *link = std::make_unique<Vxi11Link>(std::move(rpc), resp.lid, resp.maxRecvSize);
    return VI_SUCCESS;
}

}  // namespace ferrowynd::visa
