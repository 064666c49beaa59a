// VXI-11 client links: create_link, device_write with END per write, device_read with its reasons
// mapped to VISA statuses, destroy_link.
#include "visa/vxi11_client.h"

#include "net/rpc_client.h"
#include "net/vxi11_protocol.h"
#include "visa/vxi11_status.h"

#include "core/os.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ferrowynd::visa {
namespace {

// A device may accept less per device_write than it advertises; we never send more than this at once.
constexpr std::uint32_t kMaxWriteChunk = 1024 * 1024;
// What we assume when a device advertises no receive size (the protocol's own minimum).
constexpr std::uint32_t kMinRecvSize = 1024;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
ViStatus statusOfCall(rpc::Client::Result r) {
    switch (r) {
        case rpc::Client::Result::Ok: return VI_SUCCESS;
        case rpc::Client::Result::Timeout: return VI_ERROR_TMO;
        case rpc::Client::Result::ConnectionLost: return VI_ERROR_CONN_LOST;
        case rpc::Client::Result::Rejected:
        case rpc::Client::Result::Garbage: break;
    }
    return VI_ERROR_IO;
}

// The io_timeout to give the device: what is left of the caller's time-out.
std::uint32_t msLeft(std::chrono::steady_clock::time_point end, std::uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) return kInfinite;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<std::uint32_t>(std::max<long long>(0, left.count()));
}

class Vxi11Link final : public Link {
public:
    Vxi11Link(rpc::Client rpc, std::int32_t lid, std::uint32_t maxRecvSize, std::uint32_t networkGraceMs)
        : rpc_(std::move(rpc)),
          lid_(lid),
          graceMs_(networkGraceMs),
          chunk_(std::clamp(maxRecvSize == 0 ? kMinRecvSize : maxRecvSize, std::uint32_t{1}, kMaxWriteChunk)) {}

    ~Vxi11Link() override {
        if (!rpc_.usable()) return;
        args_.clear();
        vxi11::encodeWord(args_, lid_);
        std::span<const std::uint8_t> results;
        rpc_.call(vxi11::kDestroyLink, args_.bytes(), {}, rpc::kReplyOverhead, net::Deadline::afterMs(1000), results);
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
            vxi11::WriteParmsView parms;
            parms.lid = lid_;
            parms.ioTimeout = msLeft(end, settings.timeoutMs);
            // One VISA write may span several device_writes: END goes only with the last of them.
            parms.flags = (last && settings.sendEnd) ? vxi11::kFlagEnd : 0u;
            parms.data = data.subspan(sent, length);
            // The arguments up to the data's length word; the caller's bytes go out from where they are.
            args_.clear();
            vxi11::encodeHead(args_, parms);
            std::span<const std::uint8_t> results;
            const rpc::Client::Result r = rpc_.call(vxi11::kDeviceWrite, args_.bytes(), parms.data, rpc::kReplyOverhead,
                                                    replyDeadline(parms.ioTimeout), results);
            if (r != rpc::Client::Result::Ok) return statusOfCall(r);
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
            const rpc::Client::Result r =
                rpc_.call(vxi11::kDeviceRead, args_.bytes(), {}, parms.requestSize + rpc::kReplyOverhead,
                          replyDeadline(parms.ioTimeout), results);
            if (r != rpc::Client::Result::Ok) return statusOfCall(r);
            // Read in place; the device may not send more than was asked for.
            xdr::Reader in(results);
            vxi11::ReadRespView resp;
            if (!vxi11::decode(in, resp, parms.requestSize)) return VI_ERROR_IO;
            if (!resp.data.empty()) std::memcpy(buf.data() + filled, resp.data.data(), resp.data.size());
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
    net::Deadline replyDeadline(std::uint32_t ioTimeoutMs) const {
        if (ioTimeoutMs == kInfinite) return net::Deadline::never();
        return net::Deadline::afterMs(std::uint64_t{ioTimeoutMs} + graceMs_);
    }

    rpc::Client rpc_;
    std::int32_t lid_;
    std::uint32_t graceMs_;
    std::uint32_t chunk_;
    xdr::Writer args_;  // reused: a call allocates nothing once the link has run a while
};

ViStatus connectStatus(net::IoResult r) { return r == net::IoResult::Timeout ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND; }

ViStatus statusOfQuery(const portmap::Query& q) {
    return q.connected != net::IoResult::Ok ? connectStatus(q.connected) : statusOfCall(q.call);
}

}  // namespace

bool Vxi11Transport::handles(const ResourceName& name) const { return name.kind == ResourceName::Kind::TcpipInstr; }

ViStatus Vxi11Transport::open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) {
    const net::Deadline deadline = net::Deadline::afterMs(options_.connectTimeoutMs);
    std::uint16_t port = 0;
    if (name.port) {
        port = static_cast<std::uint16_t>(*name.port);
    } else {
        const portmap::Query found =
            portmap::getPort(name.host, options_.portmapPort, vxi11::kCoreProgram, vxi11::kVersion, deadline, port);
        if (!found.ok()) return statusOfQuery(found);
        if (port == 0) return VI_ERROR_RSRC_NFOUND;  // the host serves no VXI-11
    }
    net::Socket socket;
    const net::IoResult connected = net::Socket::connect(name.host, port, deadline, socket, nullptr);
    if (connected != net::IoResult::Ok) return connectStatus(connected);
    rpc::Client rpc(std::move(socket), vxi11::kCoreProgram, vxi11::kVersion);

    vxi11::CreateLinkParms parms;
    parms.clientId = static_cast<std::int32_t>(os::processId());
    parms.lockDevice = false;
    parms.lockTimeout = openTimeoutMs;
    parms.device = name.device;
    xdr::Writer args;
    vxi11::encode(args, parms);
    std::span<const std::uint8_t> results;
    const rpc::Client::Result r =
        rpc.call(vxi11::kCreateLink, args.bytes(), {}, rpc::kReplyOverhead, deadline, results);
    if (r != rpc::Client::Result::Ok) return statusOfCall(r);
    xdr::Reader in(results);
    vxi11::CreateLinkResp resp;
    if (!vxi11::decode(in, resp)) return VI_ERROR_IO;
    if (resp.error != vxi11::kNoError) return statusOfDeviceError(resp.error);
    *link = std::make_unique<Vxi11Link>(std::move(rpc), resp.lid, resp.maxRecvSize, options_.networkGraceMs);
    return VI_SUCCESS;
}

}  // namespace ferrowynd::visa
