// ONC RPC headers.
#include "net/rpc_message.h"

namespace ferrowynd::rpc {

// Writes ten XDR words: the call header, then credentials and verifier, each as flavor AUTH_NONE
// with a zero length word; an empty opaque body needs no padding.
void encodeCall(xdr::Writer& out, const CallHeader& call) {
    out.words({call.xid, kMsgCall, kRpcVersion, call.program, call.version, call.procedure,  //
               kAuthNone, 0,                                                                 // credentials
               kAuthNone, 0});                                                               // verifier
}

CallDecode decodeCall(xdr::Reader& in, CallHeader& call) {
    std::uint32_t type = 0;
    std::uint32_t rpcvers = 0;
    // A reply met where a call was expected is NotACall; rpcvers is read before it is checked, so
    // a caller can still answer RpcMismatch with the xid already read.
    if (!in.u32(call.xid) || !in.u32(type) || type != kMsgCall || !in.u32(rpcvers)) return CallDecode::NotACall;
    if (rpcvers != kRpcVersion) return CallDecode::RpcMismatch;
    std::uint32_t flavor = 0;
    // Both flavors are read into the same variable and not checked; their bodies are skipped, up
    // to kMaxAuthLength bytes each.
    if (!in.u32(call.program) || !in.u32(call.version) || !in.u32(call.procedure) ||  //
        !in.u32(flavor) || !in.skipOpaque(kMaxAuthLength) ||                          // credentials
        !in.u32(flavor) || !in.skipOpaque(kMaxAuthLength))                            // verifier
        return CallDecode::NotACall;
    return CallDecode::Ok;
}

void encodeAcceptedReply(xdr::Writer& out, std::uint32_t xid, AcceptStat stat, std::uint32_t low, std::uint32_t high) {
    // The verifier is AUTH_NONE with an empty body, then the accept stat.
    out.words({xid, kMsgReply, 0 /* MSG_ACCEPTED */, kAuthNone, 0, static_cast<std::uint32_t>(stat)});
    if (stat == AcceptStat::ProgMismatch) out.words({low, high});
}

void encodeRpcMismatch(xdr::Writer& out, std::uint32_t xid) {
    // The supported range is written as low 2 and high 2.
    out.words({xid, kMsgReply, 1 /* MSG_DENIED */, 0 /* RPC_MISMATCH */, kRpcVersion, kRpcVersion});
}

bool decodeReply(xdr::Reader& in, ReplyHeader& reply) {
    std::uint32_t type = 0;
    std::uint32_t replyStat = 0;
    if (!in.u32(reply.xid) || !in.u32(type) || type != kMsgReply || !in.u32(replyStat)) return false;
    // A denied reply stops at its reject stat; anything after it, such as a mismatch range, is
    // left unread.
    if (replyStat == 1) {
        reply.accepted = false;
        return in.u32(reply.rejectStat);
    }
    if (replyStat != 0) return false;
    reply.accepted = true;
    std::uint32_t flavor = 0;
    std::uint32_t stat = 0;
    if (!in.u32(flavor) || !in.skipOpaque(kMaxAuthLength) || !in.u32(stat)) return false;
    // Stats past SystemErr are refused so the cast stays inside the enum; for example, 6 gives
    // false.
    if (stat > static_cast<std::uint32_t>(AcceptStat::SystemErr)) return false;
    reply.stat = static_cast<AcceptStat>(stat);
    return true;
}

}  // namespace ferrowynd::rpc
