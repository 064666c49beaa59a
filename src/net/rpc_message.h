// ONC RPC version 2 call and reply headers (RFC 5531), with AUTH_NONE credentials.
#pragma once

#include "net/xdr.h"

#include <cstdint>

namespace ferrowynd::rpc {

inline constexpr std::uint32_t kRpcVersion = 2;
inline constexpr std::uint32_t kMsgCall = 0;
inline constexpr std::uint32_t kMsgReply = 1;
inline constexpr std::uint32_t kAuthNone = 0;
inline constexpr std::uint32_t kMaxAuthLength = 400;

enum class AcceptStat : std::uint32_t {
    Success = 0,
    ProgUnavail = 1,
    ProgMismatch = 2,
    ProcUnavail = 3,
    GarbageArgs = 4,
    SystemErr = 5,
};

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
};

void encodeCall(xdr::Writer& out, const CallHeader& call);

enum class CallDecode {
    Ok,
    NotACall,     // garbage, or a reply where a call was expected
    RpcMismatch,  // rpcvers is not 2: answer MSG_DENIED / RPC_MISMATCH
};
// Reads the header of a call; the arguments follow in the reader.
CallDecode decodeCall(xdr::Reader& in, CallHeader& call);

// Accepted reply; for Success the results follow, for ProgMismatch the version range.
void encodeAcceptedReply(xdr::Writer& out, std::uint32_t xid, AcceptStat stat, std::uint32_t low = 0,
                         std::uint32_t high = 0);
// MSG_DENIED / RPC_MISMATCH (we speak version 2 only).
void encodeRpcMismatch(xdr::Writer& out, std::uint32_t xid);

struct ReplyHeader {
    std::uint32_t xid = 0;
    bool accepted = false;  // MSG_ACCEPTED; otherwise MSG_DENIED
    AcceptStat stat = AcceptStat::Success;
    std::uint32_t rejectStat = 0;  // denied: 0 RPC_MISMATCH, 1 AUTH_ERROR
};
// Reads a reply header; the results follow in the reader when accepted with Success.
bool decodeReply(xdr::Reader& in, ReplyHeader& reply);

}  // namespace ferrowynd::rpc
