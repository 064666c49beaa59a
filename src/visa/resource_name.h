// VISA resource names parsed once into a value type.
#pragma once

#include "visa/visa_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::visa {

struct ResourceName {
    enum class Kind { GpibInstr, TcpipInstr, TcpipSocket };
    Kind kind = Kind::GpibInstr;
    int board = 0;                 // GPIB board or TCPIP board number
    int primary = 0;               // GPIB primary address
    std::optional<int> secondary;  // GPIB secondary address, when given
    std::string host;              // TCPIP host
    std::string device = "inst0";  // VXI-11 device name (inst0, gpib0,9, ...), lower case
    std::optional<int> port;       // TCPIP: host,port form (core channel) or SOCKET port

    // The canonical spelling: GPIB0::9::0::INSTR, TCPIP0::host::inst0::INSTR, TCPIP0::host::5025::SOCKET.
    std::string canonical() const;
    bool operator==(const ResourceName&) const = default;
};

struct ResourceParse {
    std::optional<ResourceName> name;
    ViStatus status = VI_SUCCESS;  // VI_ERROR_INV_RSRC_NAME when malformed
    std::string error;             // what is wrong, in words
};

ResourceParse parseResourceName(std::string_view text);

}  // namespace ferrowynd::visa
