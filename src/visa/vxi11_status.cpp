// One table of device errors and statuses, read in both directions.
#include "visa/vxi11_status.h"

#include "net/vxi11_protocol.h"

namespace ferrowynd::visa {
namespace {

namespace vx = ferrowynd::vxi11;

struct Pair {
    std::int32_t error;
    ViStatus status;
    // The server answers the status with this error; a status that several errors stand for is read
    // one way only (the server never sends them for a device's status).
    bool bothWays;
};

constexpr Pair kPairs[] = {
    {vx::kNoError, VI_SUCCESS, true},
    {vx::kIoTimeout, VI_ERROR_TMO, true},
    {vx::kDeviceLockedByAnotherLink, VI_ERROR_RSRC_LOCKED, true},
    {vx::kAbort, VI_ERROR_ABORT, true},
    {vx::kIoError, VI_ERROR_IO, true},
    // A link the server no longer knows is a device that is not there for us any more.
    {vx::kDeviceNotAccessible, VI_ERROR_RSRC_NFOUND, false},
    {vx::kInvalidLinkIdentifier, VI_ERROR_RSRC_NFOUND, false},
    {vx::kInvalidAddress, VI_ERROR_RSRC_NFOUND, false},
    {vx::kOperationNotSupported, VI_ERROR_NSUP_OPER, false},
    {vx::kOutOfResources, VI_ERROR_ALLOC, false},
};

}  // namespace

ViStatus statusOfDeviceError(std::int32_t error) {
    for (const Pair& p : kPairs)
        if (p.error == error) return p.status;
    return VI_ERROR_IO;
}

std::int32_t deviceErrorOfStatus(ViStatus status) {
    if (status >= VI_SUCCESS) return vx::kNoError;
    for (const Pair& p : kPairs)
        if (p.bothWays && p.status == status) return p.error;
    return vx::kIoError;
}

}  // namespace ferrowynd::visa
