// VXI-11 device names as a LAN/GPIB gateway gives them, turned into the resources behind the server.
#pragma once

#include "visa/resource_name.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ferrowynd::sim {

// Turns a VXI-11 device name (lower case: "inst0", "gpib0,9", "gpib0,9,0") into the resource the
// transport opens; nullopt when there is no such device.
using DeviceResolver = std::function<std::optional<visa::ResourceName>(std::string_view device)>;

// instN is the N-th resource (inst0 the first), gpibB,P the first resource at board B, primary address
// P, and gpibB,P,S the one at secondary address S too.
DeviceResolver gatewayResolver(std::vector<visa::ResourceName> resources);

}  // namespace ferrowynd::sim
