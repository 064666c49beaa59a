// The VXI-11 core and abort channel messages and the portmapper's GETPORT, as XDR.
// Client and server share these; every decoder bounds its data by the caller's limit.
#pragma once

#include "net/xdr.h"

#include <cstdint>
#include <span>
#include <string>

namespace ferrowynd::vxi11 {

inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kVersion = 1;

enum Procedure : std::uint32_t {
    kDeviceAbort = 1,  // on the abort channel
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceReadStb = 13,
    kDeviceTrigger = 14,
    kDeviceClear = 15,
    kDeviceRemote = 16,
    kDeviceLocal = 17,
    kDeviceLock = 18,
    kDeviceUnlock = 19,
    kDeviceEnableSrq = 20,
    kDeviceDoCmd = 22,
    kDestroyLink = 23,
    kCreateIntrChan = 25,
    kDestroyIntrChan = 26,
};

// Device_Flags
inline constexpr std::uint32_t kFlagWaitLock = 1;
inline constexpr std::uint32_t kFlagEnd = 8;
inline constexpr std::uint32_t kFlagTermCharSet = 128;

// Reasons a device_read ended
inline constexpr std::int32_t kReasonRequestCount = 1;
inline constexpr std::int32_t kReasonTermChar = 2;
inline constexpr std::int32_t kReasonEnd = 4;

// Device_ErrorCode
enum ErrorCode : std::int32_t {
    kNoError = 0,
    kSyntaxError = 1,
    kDeviceNotAccessible = 3,
    kInvalidLinkIdentifier = 4,
    kParameterError = 5,
    kChannelNotEstablished = 6,
    kOperationNotSupported = 8,
    kOutOfResources = 9,
    kDeviceLockedByAnotherLink = 11,
    kNoLockHeldByThisLink = 12,
    kIoTimeout = 15,
    kIoError = 17,
    kInvalidAddress = 21,
    kAbort = 23,
    kChannelAlreadyEstablished = 29,
};

// Device names are short ("inst0", "gpib0,9,0"); handles of enable_srq at most 40 bytes.
inline constexpr std::uint32_t kMaxDeviceName = 256;
inline constexpr std::uint32_t kMaxSrqHandle = 40;

struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeout = 0;
    std::string device;
};
struct CreateLinkResp {
    std::int32_t error = kNoError;
    std::int32_t lid = 0;
    std::uint32_t abortPort = 0;  // an unsigned short on the wire as a whole word
    std::uint32_t maxRecvSize = 0;
};
struct WriteParms {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t flags = 0;
    std::string data;
};
// device_write's arguments with the data as a view: into the call where the server takes them, into
// the caller's buffer where the client sends them.
struct WriteParmsView {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t flags = 0;
    std::uint32_t dataLength = 0;  // as the call gives it, also when above the bound
    std::span<const std::uint8_t> data;
};
enum class WriteDecode { Ok, TooLong, Malformed };
struct WriteResp {
    std::int32_t error = kNoError;
    std::uint32_t size = 0;
};
struct ReadParms {
    std::int32_t lid = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t flags = 0;
    std::uint8_t termChar = 0;  // a char on the wire as a whole word
};
struct ReadResp {
    std::int32_t error = kNoError;
    std::int32_t reason = 0;
    std::string data;
};
// device_read's results with the data as a view: into the link's reply where the server sends them,
// into the received record where the client reads them.
struct ReadRespView {
    std::int32_t error = kNoError;
    std::int32_t reason = 0;
    std::span<const std::uint8_t> data;
};
// The arguments of read_stb, trigger, clear, remote and local.
struct GenericParms {
    std::int32_t lid = 0;
    std::uint32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t ioTimeout = 0;
};
struct ReadStbResp {
    std::int32_t error = kNoError;
    std::uint8_t stb = 0;
};
struct LockParms {
    std::int32_t lid = 0;
    std::uint32_t flags = 0;
    std::uint32_t lockTimeout = 0;
};
struct EnableSrqParms {
    std::int32_t lid = 0;
    bool enable = false;
    std::string handle;
};
struct DocmdParms {
    std::int32_t lid = 0;
    std::uint32_t flags = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t cmd = 0;
    bool networkOrder = false;
    std::int32_t dataSize = 0;
    std::string dataIn;
};
struct DocmdResp {
    std::int32_t error = kNoError;
    std::string dataOut;
};
struct RemoteFunc {  // create_intr_chan
    std::uint32_t hostAddr = 0;
    std::uint32_t hostPort = 0;
    std::uint32_t progNum = 0;
    std::uint32_t progVers = 0;
    std::uint32_t progFamily = 0;  // 0 TCP, 1 UDP
};

void encode(xdr::Writer& out, const CreateLinkParms& v);
void encode(xdr::Writer& out, const CreateLinkResp& v);
void encode(xdr::Writer& out, const WriteParms& v);
void encode(xdr::Writer& out, const WriteParmsView& v);
// Device_WriteParms up to the data's length word (the length of v.data): the client sends the data and
// its padding from where they are, behind it.
void encodeHead(xdr::Writer& out, const WriteParmsView& v);
void encode(xdr::Writer& out, const WriteResp& v);
void encode(xdr::Writer& out, const ReadParms& v);
void encode(xdr::Writer& out, const ReadResp& v);
void encode(xdr::Writer& out, const ReadRespView& v);
void encode(xdr::Writer& out, const GenericParms& v);
void encode(xdr::Writer& out, const ReadStbResp& v);
void encode(xdr::Writer& out, const LockParms& v);
void encode(xdr::Writer& out, const EnableSrqParms& v);
void encode(xdr::Writer& out, const DocmdParms& v);
void encode(xdr::Writer& out, const DocmdResp& v);
void encode(xdr::Writer& out, const RemoteFunc& v);
// Device_Link (destroy_link, unlock, abort) and Device_Error share one word.
void encodeWord(xdr::Writer& out, std::int32_t v);

// Decoders take the whole rest of the reader: trailing bytes are an error. maxData bounds opaque data.
bool decode(xdr::Reader& in, CreateLinkParms& v);
bool decode(xdr::Reader& in, CreateLinkResp& v);
bool decode(xdr::Reader& in, WriteParms& v, std::uint32_t maxData);
// TooLong: the data's length is above maxData; its data is not looked at (the server may have dropped it).
WriteDecode decode(xdr::Reader& in, WriteParmsView& v, std::uint32_t maxData);
bool decode(xdr::Reader& in, WriteResp& v);
bool decode(xdr::Reader& in, ReadParms& v);
bool decode(xdr::Reader& in, ReadResp& v, std::uint32_t maxData);
bool decode(xdr::Reader& in, ReadRespView& v, std::uint32_t maxData);
bool decode(xdr::Reader& in, GenericParms& v);
bool decode(xdr::Reader& in, ReadStbResp& v);
bool decode(xdr::Reader& in, LockParms& v);
bool decode(xdr::Reader& in, EnableSrqParms& v);
bool decode(xdr::Reader& in, DocmdParms& v, std::uint32_t maxData);
bool decode(xdr::Reader& in, DocmdResp& v, std::uint32_t maxData);
bool decode(xdr::Reader& in, RemoteFunc& v);
bool decodeWord(xdr::Reader& in, std::int32_t& v);

}  // namespace ferrowynd::vxi11

namespace ferrowynd::portmap {

inline constexpr std::uint32_t kProgram = 100000;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kProcNull = 0;
inline constexpr std::uint32_t kProcGetPort = 3;
inline constexpr std::uint32_t kProcDump = 4;
inline constexpr std::uint32_t kProtoTcp = 6;
inline constexpr std::uint32_t kProtoUdp = 17;

struct Mapping {
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t protocol = kProtoTcp;
    std::uint32_t port = 0;
};
void encode(xdr::Writer& out, const Mapping& v);
bool decode(xdr::Reader& in, Mapping& v);
// GETPORT answers one unsigned word: the port, 0 when the program is not registered.
bool decodePort(xdr::Reader& in, std::uint32_t& port);

}  // namespace ferrowynd::portmap
