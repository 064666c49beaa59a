// XDR forms of the VXI-11 and portmapper messages.
#include "net/vxi11_protocol.h"

namespace ferrowynd::vxi11 {
namespace {

// Reads a whole XDR word and accepts it only up to max (255 unless a caller passes less), keeping
// the low byte.
bool u8(xdr::Reader& in, std::uint8_t& v, std::uint32_t max = 0xFF) {
    std::uint32_t word = 0;
    if (!in.u32(word) || word > max) return false;
    v = static_cast<std::uint8_t>(word);
    return true;
}

// A char as clients made by the usual RPC generator send it: a signed char widened to a whole word,
// so 0x80 and above arrive sign-extended (0xFFFFFF80 and up).
bool charWord(xdr::Reader& in, std::uint8_t& v) {
    std::uint32_t word = 0;
    // Accepts 0 to 0xFF and 0xFFFFFF80 to 0xFFFFFFFF, and rejects anything between. The cast keeps
    // the low byte, so 0xFFFFFF80 and a plain 0x80 both give 0x80.
    if (!in.u32(word) || (word > 0xFF && word < 0xFFFFFF80u)) return false;
    v = static_cast<std::uint8_t>(word);
    return true;
}

std::string textOf(std::span<const std::uint8_t> data) {
    // The bytes are copied into an owned string exactly as they are, zeros included.
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

// Fields are written in the order the matching decode reads them; each encoder and decoder pair
// must keep the same order.
void encode(xdr::Writer& out, const CreateLinkParms& v) {
    out.i32(v.clientId);
    out.boolean(v.lockDevice);
    out.u32(v.lockTimeout);
    out.string(v.device);
}
void encode(xdr::Writer& out, const CreateLinkResp& v) {
    out.i32(v.error);
    out.i32(v.lid);
    out.u32(v.abortPort);
    out.u32(v.maxRecvSize);
}
// Writes the five leading words, ending with the data length, but not the data itself; encode()
// below follows them with the bytes.
void encodeHead(xdr::Writer& out, const WriteParmsView& v) {
    out.words({static_cast<std::uint32_t>(v.lid), v.ioTimeout, v.lockTimeout, v.flags,
               static_cast<std::uint32_t>(v.data.size())});
}
void encode(xdr::Writer& out, const WriteParmsView& v) {
    encodeHead(out, v);
    out.opaqueBytes(v.data);
}
void encode(xdr::Writer& out, const WriteParms& v) {
    const std::span<const std::uint8_t> data = xdr::bytesOf(v.data);
    // The view's length word is taken from the string's size, so it always matches the bytes that
    // follow.
    encode(out,
           WriteParmsView{v.lid, v.ioTimeout, v.lockTimeout, v.flags, static_cast<std::uint32_t>(data.size()), data});
}
void encode(xdr::Writer& out, const WriteResp& v) { out.words({static_cast<std::uint32_t>(v.error), v.size}); }
void encode(xdr::Writer& out, const ReadParms& v) {
    out.words({static_cast<std::uint32_t>(v.lid), v.requestSize, v.ioTimeout, v.lockTimeout, v.flags, v.termChar});
}
void encode(xdr::Writer& out, const ReadRespView& v) {
    // reason goes out as a raw 32-bit word; decode reads it back as signed, and the bits on the
    // wire are the same.
    out.words({static_cast<std::uint32_t>(v.error), static_cast<std::uint32_t>(v.reason)});
    out.opaque(v.data);
}
void encode(xdr::Writer& out, const ReadResp& v) { encode(out, ReadRespView{v.error, v.reason, xdr::bytesOf(v.data)}); }
void encode(xdr::Writer& out, const GenericParms& v) {
    out.i32(v.lid);
    out.u32(v.flags);
    out.u32(v.lockTimeout);
    out.u32(v.ioTimeout);
}
void encode(xdr::Writer& out, const ReadStbResp& v) {
    out.i32(v.error);
    out.u32(v.stb);
}
void encode(xdr::Writer& out, const LockParms& v) {
    out.i32(v.lid);
    out.u32(v.flags);
    out.u32(v.lockTimeout);
}
void encode(xdr::Writer& out, const EnableSrqParms& v) {
    out.i32(v.lid);
    out.boolean(v.enable);
    out.opaque(v.handle);
}
void encode(xdr::Writer& out, const DocmdParms& v) {
    out.i32(v.lid);
    out.u32(v.flags);
    out.u32(v.ioTimeout);
    out.u32(v.lockTimeout);
    out.i32(v.cmd);
    out.boolean(v.networkOrder);
    out.i32(v.dataSize);
    out.opaque(v.dataIn);
}
void encode(xdr::Writer& out, const DocmdResp& v) {
    out.i32(v.error);
    out.opaque(v.dataOut);
}
void encode(xdr::Writer& out, const RemoteFunc& v) {
    out.u32(v.hostAddr);
    out.u32(v.hostPort);
    out.u32(v.progNum);
    out.u32(v.progVers);
    out.u32(v.progFamily);
}
void encodeWord(xdr::Writer& out, std::int32_t v) { out.i32(v); }

bool decode(xdr::Reader& in, CreateLinkParms& v) {
    // Every decoder ends with atEnd(), so trailing bytes make the whole message fail, not just get
    // ignored.
    return in.i32(v.clientId) && in.boolean(v.lockDevice) && in.u32(v.lockTimeout) &&
           in.string(v.device, kMaxDeviceName) && in.atEnd();
}
bool decode(xdr::Reader& in, CreateLinkResp& v) {
    // abortPort must fit in 16 bits to be a port; a larger value rejects the reply.
    return in.i32(v.error) && in.i32(v.lid) && in.u32(v.abortPort) && v.abortPort <= 0xFFFF && in.u32(v.maxRecvSize) &&
           in.atEnd();
}
WriteDecode decode(xdr::Reader& in, WriteParmsView& v, std::uint32_t maxData) {
    if (!(in.i32(v.lid) && in.u32(v.ioTimeout) && in.u32(v.lockTimeout) && in.u32(v.flags)))
        return WriteDecode::Malformed;
    // A separate look at the length lets an oversized length give TooLong, which is distinct from
    // Malformed. opaqueView then reads the length and data from the original position.
    xdr::Reader length = in;  // a look at the length word only
    if (!length.u32(v.dataLength)) return WriteDecode::Malformed;
    if (v.dataLength > maxData) return WriteDecode::TooLong;
    return in.opaqueView(v.data, maxData) && in.atEnd() ? WriteDecode::Ok : WriteDecode::Malformed;
}
bool decode(xdr::Reader& in, WriteParms& v, std::uint32_t maxData) {
    WriteParmsView view;
    if (decode(in, view, maxData) != WriteDecode::Ok) return false;
    // Copying the data into the owned string means v no longer refers to the buffer being decoded.
    v = {view.lid, view.ioTimeout, view.lockTimeout, view.flags, textOf(view.data)};
    return true;
}
bool decode(xdr::Reader& in, WriteResp& v) { return in.i32(v.error) && in.u32(v.size) && in.atEnd(); }
bool decode(xdr::Reader& in, ReadParms& v) {
    // termChar goes through charWord, so both a plain byte and a sign-extended one are accepted.
    return in.i32(v.lid) && in.u32(v.requestSize) && in.u32(v.ioTimeout) && in.u32(v.lockTimeout) && in.u32(v.flags) &&
           charWord(in, v.termChar) && in.atEnd();
}
bool decode(xdr::Reader& in, ReadRespView& v, std::uint32_t maxData) {
    return in.i32(v.error) && in.i32(v.reason) && in.opaqueView(v.data, maxData) && in.atEnd();
}
bool decode(xdr::Reader& in, ReadResp& v, std::uint32_t maxData) {
    ReadRespView view;
    if (!decode(in, view, maxData)) return false;
    v = {view.error, view.reason, textOf(view.data)};
    return true;
}
bool decode(xdr::Reader& in, GenericParms& v) {
    return in.i32(v.lid) && in.u32(v.flags) && in.u32(v.lockTimeout) && in.u32(v.ioTimeout) && in.atEnd();
}
// stb must fit in one byte; a larger word makes the reply malformed.
bool decode(xdr::Reader& in, ReadStbResp& v) { return in.i32(v.error) && u8(in, v.stb) && in.atEnd(); }
bool decode(xdr::Reader& in, LockParms& v) {
    return in.i32(v.lid) && in.u32(v.flags) && in.u32(v.lockTimeout) && in.atEnd();
}
bool decode(xdr::Reader& in, EnableSrqParms& v) {
    // The handle may hold at most kMaxSrqHandle bytes.
    return in.i32(v.lid) && in.boolean(v.enable) && in.opaque(v.handle, kMaxSrqHandle) && in.atEnd();
}
bool decode(xdr::Reader& in, DocmdParms& v, std::uint32_t maxData) {
    // dataIn is limited to maxData bytes; a longer one fails the decode.
    return in.i32(v.lid) && in.u32(v.flags) && in.u32(v.ioTimeout) && in.u32(v.lockTimeout) && in.i32(v.cmd) &&
           in.boolean(v.networkOrder) && in.i32(v.dataSize) && in.opaque(v.dataIn, maxData) && in.atEnd();
}
bool decode(xdr::Reader& in, DocmdResp& v, std::uint32_t maxData) {
    return in.i32(v.error) && in.opaque(v.dataOut, maxData) && in.atEnd();
}
bool decode(xdr::Reader& in, RemoteFunc& v) {
    // hostPort must fit in 16 bits and progFamily must be 0 or 1; other values fail the decode.
    return in.u32(v.hostAddr) && in.u32(v.hostPort) && v.hostPort <= 0xFFFF && in.u32(v.progNum) &&
           in.u32(v.progVers) && in.u32(v.progFamily) && v.progFamily <= 1 && in.atEnd();
}
// The message must hold exactly one word.
bool decodeWord(xdr::Reader& in, std::int32_t& v) { return in.i32(v) && in.atEnd(); }

}  // namespace ferrowynd::vxi11

namespace ferrowynd::portmap {

void encode(xdr::Writer& out, const Mapping& v) {
    out.u32(v.program);
    out.u32(v.version);
    out.u32(v.protocol);
    out.u32(v.port);
}
bool decode(xdr::Reader& in, Mapping& v) {
    return in.u32(v.program) && in.u32(v.version) && in.u32(v.protocol) && in.u32(v.port) && in.atEnd();
}
// A port above 65535, or any bytes after the word, fails the decode.
bool decodePort(xdr::Reader& in, std::uint32_t& port) { return in.u32(port) && port <= 0xFFFF && in.atEnd(); }

}  // namespace ferrowynd::portmap
