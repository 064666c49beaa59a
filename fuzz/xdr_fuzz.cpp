// Fuzz target: the XDR decoders of every ONC RPC header and every VXI-11 and portmapper call and reply.
// The first byte picks the decoder; whatever decodes must encode and decode again.
#include "net/rpc_message.h"
#include "net/vxi11_protocol.h"

#include <cstdlib>

namespace {

using namespace ferrowynd;
// The bound passed to decoders of variable-length data: 65536 bytes.
constexpr std::uint32_t kMaxData = 1 << 16;

// A decode failure is an accepted outcome. Only a value that decodes but whose re-encoding fails
// to decode aborts. The two values are not compared.
template <typename T, typename... Bound>
void roundTrip(xdr::Reader& in, Bound... bound) {
    T value;
    if (!vxi11::decode(in, value, bound...)) return;
    xdr::Writer out;
    vxi11::encode(out, value);
    xdr::Reader again(out.bytes());
    T back;
    if (!vxi11::decode(again, back, bound...)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte only selects the decoder. The XDR stream starts at the second byte.
    xdr::Reader in(std::span<const std::uint8_t>(data + 1, size - 1));
    // % 18 gives 0 to 17. Selector 17, and every byte value that maps to it, lands in the
    // reply-header default.
    switch (data[0] % 18) {
        case 0: roundTrip<vxi11::CreateLinkParms>(in); break;
        case 1: roundTrip<vxi11::CreateLinkResp>(in); break;
        case 2: roundTrip<vxi11::WriteParms>(in, kMaxData); break;
        case 3: roundTrip<vxi11::WriteResp>(in); break;
        case 4: roundTrip<vxi11::ReadParms>(in); break;
        case 5: roundTrip<vxi11::ReadResp>(in, kMaxData); break;
        case 6: roundTrip<vxi11::GenericParms>(in); break;
        case 7: roundTrip<vxi11::ReadStbResp>(in); break;
        case 8: roundTrip<vxi11::LockParms>(in); break;
        case 9: roundTrip<vxi11::EnableSrqParms>(in); break;
        case 10: roundTrip<vxi11::DocmdParms>(in, kMaxData); break;
        case 11: roundTrip<vxi11::DocmdResp>(in, kMaxData); break;
        case 12: roundTrip<vxi11::RemoteFunc>(in); break;
        // The result is ignored: this case and cases 15 and 17 only exercise the decoder.
        case 13: {
            std::int32_t word = 0;
            vxi11::decodeWord(in, word);
            break;
        }
        case 14: {
            portmap::Mapping m;
            if (portmap::decode(in, m)) {
                xdr::Writer out;
                portmap::encode(out, m);
                xdr::Reader again(out.bytes());
                // Decodes again into m itself, so only success is checked, not equality.
                if (!portmap::decode(again, m)) std::abort();
            }
            break;
        }
        case 15: {
            std::uint32_t port = 0;
            portmap::decodePort(in, port);
            break;
        }
        case 16: {
            rpc::CallHeader call;
            if (rpc::decodeCall(in, call) == rpc::CallDecode::Ok) {
                xdr::Writer out;
                rpc::encodeCall(out, call);
                xdr::Reader again(out.bytes());
                rpc::CallHeader back;
                // Of the decoded header, only xid is compared after the round trip.
                if (rpc::decodeCall(again, back) != rpc::CallDecode::Ok || back.xid != call.xid) std::abort();
            }
            break;
        }
        default: {
            rpc::ReplyHeader reply;
            rpc::decodeReply(in, reply);
            break;
        }
    }
    return 0;
}
