// VISA resource names parsed once into a value type.
#pragma once

#include "core/visa_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::visa {

struct ResourceName {
    enum class Kind { GpibInstr, TcpipInstr, TcpipSocket };
    Kind kind = Kind::GpibInstr;
    int board = 0;                 // GPIB board or TCPIP board number
    int primary = 0;               // GPIB primary address, 0 to 30
    std::optional<int> secondary;  // GPIB secondary address (0 to 30), when given
    std::string host;              // TCPIP host: a name, an IPv4 address, or an IPv6 address without brackets
    std::string device = "inst0";  // VXI-11 device name (inst0, gpib0,9, ...), lower case
    std::optional<int> port;       // TCPIP: host,port form (core channel, no portmapper) or SOCKET port

    // The canonical spelling: GPIB0::9::0::INSTR, TCPIP0::host::inst0::INSTR, TCPIP0::host,1024::INSTR,
    // TCPIP0::host::5025::SOCKET; an IPv6 host in brackets.
    std::string canonical() const;
    bool operator==(const ResourceName&) const = default;
};

struct ResourceParse {
    std::optional<ResourceName> name;
    // VI_ERROR_INV_RSRC_NAME when malformed; VI_ERROR_RSRC_NFOUND for a well-formed name of an
    // interface type the built-in VISA does not have (ASRL, USB, VXI, ...).
    ViStatus status = VI_SUCCESS;
    std::string error;  // what is wrong, in words
};

// Letter case is ignored in interface types, resource classes and VXI-11 device names, as the
// standard ignores it; host names are kept as written.
ResourceParse parseResourceName(std::string_view text);
// The canonical spelling of text, or text as it stands when it is no resource name.
std::string canonicalResourceName(std::string_view text);

}  // namespace ferrowynd::visa
