// Device errors of VXI-11 and VISA statuses, both ways: the client reads a device's error as the status
// its caller gets, the server answers a device's status with the error a client reads back as it.
#pragma once

#include "core/visa_types.h"

#include <cstdint>

namespace ferrowynd::visa {

// The status a client's caller gets for a device_* reply's error (VI_ERROR_IO for one it has no word for).
ViStatus statusOfDeviceError(std::int32_t error);
// The error the server answers for a device's status: any success is no error; a status without an
// error of its own is an I/O error.
std::int32_t deviceErrorOfStatus(ViStatus status);

}  // namespace ferrowynd::visa
