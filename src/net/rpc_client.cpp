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

// What one receive takes from the system at most when the caller wants less; a part of a reply at least
// this long goes from the system straight to its place.
constexpr std::size_t kReceiveBuffer = 64 * 1024;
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

net::IoResult Client::take(std::uint8_t* data, std::size_t count, const net::Deadline& deadline) {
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
            if (fragments == kMaxFragments) return fail(Result::Garbage);
            std::uint8_t mark[4];
            net::IoResult r = take(mark, sizeof mark, deadline);
            if (r != net::IoResult::Ok) return lost(r);
            const auto [length, last] = decodeMark(mark);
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
                if (wordAt(words + 4) != kMsgReply) return fail(Result::Garbage);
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
        ReplyHeader header;
        if (!decodeReply(in, header)) return fail(Result::Garbage);
        if (header.xid != xid) {
            // Its first fragment was too short to tell the xid at once.
            lateLimit(header.xid, 0);
            continue;
        }
        if (!header.accepted || header.stat != AcceptStat::Success) return Result::Rejected;
        results = std::span<const std::uint8_t>(record_.data(), total).subspan(total - in.remaining());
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
