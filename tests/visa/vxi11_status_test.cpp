// Device errors and VISA statuses: what the server answers for a device's status, the client reads back
// as that status; the errors a client may meet beyond those have a status each.
#include "visa/vxi11_status.h"

#include "net/vxi11_protocol.h"

#include <gtest/gtest.h>

namespace ferrowynd::visa {
namespace {

namespace vx = ferrowynd::vxi11;

// Checks the two mappings between VISA statuses and VXI-11 device errors. Each kBothWays pair goes
// through deviceErrorOfStatus and then back through statusOfDeviceError, so it passes only if the
// status gives that error and that error gives the status again. The plain tests cover the
// remaining cases. Statuses without a pair must collapse to kNoError or kIoError. Device errors
// whose status maps back to a different error can only be checked one way.
struct StatusCase {
    const char* label;
    ViStatus status;
    std::int32_t error;
};

// Each row is checked in both directions, so a status or an error may appear in only one row here.
constexpr StatusCase kBothWays[] = {
    {"Success", VI_SUCCESS, vx::kNoError},
    {"Timeout", VI_ERROR_TMO, vx::kIoTimeout},
    {"Locked", VI_ERROR_RSRC_LOCKED, vx::kDeviceLockedByAnotherLink},
    {"Abort", VI_ERROR_ABORT, vx::kAbort},
    {"IoError", VI_ERROR_IO, vx::kIoError},
};

class Vxi11StatusRoundTrip : public testing::TestWithParam<StatusCase> {};

TEST_P(Vxi11StatusRoundTrip, ServerErrorReadsBackAsTheDevicesStatus) {
    EXPECT_EQ(deviceErrorOfStatus(GetParam().status), GetParam().error);
    EXPECT_EQ(statusOfDeviceError(deviceErrorOfStatus(GetParam().status)), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Vxi11StatusRoundTrip, testing::ValuesIn(kBothWays),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Vxi11Status, WarningsAreNoErrorOtherFailuresAnIoError) {
    for (ViStatus warning : {VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT})
        EXPECT_EQ(deviceErrorOfStatus(warning), vx::kNoError) << warning;
    for (ViStatus failure : {VI_ERROR_RSRC_NFOUND, VI_ERROR_ALLOC, VI_ERROR_CONN_LOST, VI_ERROR_NSUP_OPER})
        EXPECT_EQ(deviceErrorOfStatus(failure), vx::kIoError) << failure;
}

// Three errors share VI_ERROR_RSRC_NFOUND, and the code 1000 in the Unknown row reads as
// VI_ERROR_IO.
TEST(Vxi11Status, ErrorsTheServerNeverSendsForAStatusAreReadOneWay) {
    const StatusCase oneWay[] = {
        {"DeviceNotAccessible", VI_ERROR_RSRC_NFOUND, vx::kDeviceNotAccessible},
        {"InvalidLink", VI_ERROR_RSRC_NFOUND, vx::kInvalidLinkIdentifier},
        {"InvalidAddress", VI_ERROR_RSRC_NFOUND, vx::kInvalidAddress},
        {"NotSupported", VI_ERROR_NSUP_OPER, vx::kOperationNotSupported},
        {"OutOfResources", VI_ERROR_ALLOC, vx::kOutOfResources},
        {"ParameterError", VI_ERROR_IO, vx::kParameterError},
        {"Unknown", VI_ERROR_IO, 1000},
    };
    for (const StatusCase& c : oneWay) EXPECT_EQ(statusOfDeviceError(c.error), c.status) << c.label;
}

}  // namespace
}  // namespace ferrowynd::visa
