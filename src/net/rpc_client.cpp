// The RPC client: calls framed as one record each and sent gathered, replies read in place; and the
// portmapper's GETPORT over it.
#include "net/rpc_client.h"

#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ferrowynd::rpc {
namespace {

// Timed-out calls whose replies we still expect; beyond this the oldest is forgotten.
constexpr std::size_t kMaxLateCalls = 16;
constexpr std::size_t kCallHeaderSize = 40;

std::uint32_t wordAt(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Client::Client(net::Socket socket, std::uint32_t program, std::uint32_t version)
    : socket_(std::move(socket)),
      program_(program),
      version_(version),
      xid_(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

Client::Result Client::call(std::uint32_t procedure, std::span<const std::uint8_t> head,
                            std::span<const std::uint8_t> tail, std::size_t maxReply, const net::Deadline& deadline,
                            std::span<const std::uint8_t>& results) {
    results = {};
    if (!usable_) return Result::ConnectionLost;
    static constexpr std::uint8_t kZeros[4] = {};
    const std::size_t padding = (4 - tail.size() % 4) % 4;
    const std::size_t length = kCallHeaderSize + head.size() + tail.size() + padding;
    if (length > kMaxFragmentLength) return Result::Rejected;
    const std::uint32_t xid = ++xid_;
    // The whole call is one fragment: its mark, the call header and head in one buffer, tail where it is.
    xdr::Writer& out = header_;
    out.clear();
    out.u32(static_cast<std::uint32_t>(length) | kLastFragment);
    encodeCall(out, {xid, program_, version_, procedure});
    out.bytes().insert(out.bytes().end(), head.begin(), head.end());
    const std::span<const std::uint8_t> pieces[] = {out.bytes(), tail, std::span(kZeros, padding)};
    const net::IoResult sent = socket_.sendPieces(pieces, deadline);
    // A half-sent record leaves the stream out of step.
    if (sent != net::IoResult::Ok)
        return fail(sent == net::IoResult::Timeout ? Result::Timeout : Result::ConnectionLost);
    return receiveReply(xid, maxReply, deadline, results);
}

std::size_t Client::lateLimit(std::uint32_t xid, std::size_t otherwise) {
    for (auto it = late_.begin(); it != late_.end(); ++it) {
        if (it->first != xid) continue;
        const std::size_t limit = it->second;
        late_.erase(it);
        return limit;
    }
    return otherwise;
}

Client::Result Client::receiveReply(std::uint32_t xid, std::size_t maxReply, const net::Deadline& deadline,
                                    std::span<const std::uint8_t>& results) {
    for (;;) {
        // No reply, late or not, may be longer than this: refuse it before waiting for more of it.
        std::size_t most = maxReply;
        for (const auto& call : late_) most = std::max(most, call.second);
        std::span<const std::uint8_t> head;
        RecordStatus got = reader_.begin(socket_, most, 8, {deadline}, head);
        // A late reply is bounded by its own call's limit, not by this one's, and dropped as it comes.
        std::size_t limit = maxReply;
        bool skip = false;
        if (got == RecordStatus::Ok && head.size() == 8) {
            // The xid and the message type tell a reply to skip from ours, and both from garbage.
            if (wordAt(head.data() + 4) != kMsgReply) return fail(Result::Garbage);
            const std::uint32_t replyXid = wordAt(head.data());
            if (replyXid != xid) {
                skip = true;
                limit = lateLimit(replyXid, maxReply);
            }
        }
        std::span<const std::uint8_t> record;
        bool truncated = false;
        if (got == RecordStatus::Ok) got = reader_.finish({limit, skip ? 0 : limit}, record, truncated);
        switch (got) {
            case RecordStatus::Ok: break;
            case RecordStatus::Timeout:
                if (reader_.started()) return fail(Result::Timeout);
                // Nothing of a reply came: the stream is in step, and the reply, should it come after all,
                // is skipped by the call that finds it.
                if (late_.size() == kMaxLateCalls) late_.erase(late_.begin());
                late_.emplace_back(xid, maxReply);
                return Result::Timeout;
            case RecordStatus::Closed:
            case RecordStatus::Error: return fail(Result::ConnectionLost);
            case RecordStatus::TooLarge:
            case RecordStatus::TooManyFragments: return fail(Result::Garbage);
        }
        if (skip) continue;
        xdr::Reader in(record);
        ReplyHeader header;
        if (!decodeReply(in, header)) return fail(Result::Garbage);
        if (header.xid != xid) {
            // Its first fragment was too short to tell the xid at once.
            lateLimit(header.xid, 0);
            continue;
        }
        if (!header.accepted || header.stat != AcceptStat::Success) return Result::Rejected;
        results = record.subspan(record.size() - in.remaining());
        return Result::Ok;
    }
}

}  // namespace ferrowynd::rpc

namespace ferrowynd::portmap {

Query getPort(const std::string& host, std::uint16_t portmapPort, std::uint32_t program, std::uint32_t version,
              const net::Deadline& deadline, std::uint16_t& port) {
    port = 0;
    Query query;
    net::Socket socket;
    query.connected = net::Socket::connect(host, portmapPort, deadline, socket, nullptr);
    if (query.connected != net::IoResult::Ok) return query;
    rpc::Client rpc(std::move(socket), kProgram, kVersion);
    xdr::Writer args;
    encode(args, {program, version, kProtoTcp, 0});
    std::span<const std::uint8_t> results;
    query.call = rpc.call(kProcGetPort, args.bytes(), {}, rpc::kReplyOverhead, deadline, results);
    if (query.call != rpc::Client::Result::Ok) return query;
    xdr::Reader in(results);
    std::uint32_t value = 0;
    if (!decodePort(in, value)) {
        query.call = rpc::Client::Result::Garbage;
        return query;
    }
    port = static_cast<std::uint16_t>(value);
    return query;
}

}  // namespace ferrowynd::portmap
