// The gateway's device names: instN by position, gpibB,P[,S] by GPIB address.
#include "sim/gateway_resolver.h"

#include "core/text_rules.h"

#include <string>

namespace ferrowynd::sim {

using visa::ResourceName;

// The resources are moved into the closure, and every lookup searches that captured list.
DeviceResolver gatewayResolver(std::vector<ResourceName> resources) {
    return [resources = std::move(resources)](std::string_view name) -> std::optional<ResourceName> {
        // Clients spell the names in either letter case ("inst0", "INST0", "GPIB0,9").
        const std::string lower = lowerAscii(name);
        // device views the lower-cased copy, which lives until the lambda returns.
        std::string_view device = lower;
        // Reads at most six digits, so the value fits an int. "inst1234567" leaves a digit behind
        // and fails the emptiness check. With no digits it returns false.
        auto numberAt = [](std::string_view& s, int& value) {
            std::size_t n = 0;
            value = 0;
            while (n < s.size() && n < 6 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
            s.remove_prefix(n);
            return n > 0;
        };
        int index = 0;
        if (device.starts_with("inst")) {
            device.remove_prefix(4);
            // Leading zeros are accepted: with three resources "INST02" gives the third, while
            // "inst3" and a bare "inst" give nothing.
            if (!numberAt(device, index) || !device.empty() || index >= static_cast<int>(resources.size()))
                return std::nullopt;
            return resources[static_cast<std::size_t>(index)];
        }
        if (!device.starts_with("gpib")) return std::nullopt;
        device.remove_prefix(4);
        int board = 0, primary = 0, secondary = 0;
        bool hasSecondary = false;
        if (!numberAt(device, board) || !device.starts_with(",")) return std::nullopt;
        device.remove_prefix(1);
        if (!numberAt(device, primary)) return std::nullopt;
        if (device.starts_with(",")) {
            device.remove_prefix(1);
            if (!numberAt(device, secondary)) return std::nullopt;
            hasSecondary = true;
        }
        // Anything after the last number, as in "gpib0,9x", rejects the name.
        if (!device.empty()) return std::nullopt;
        for (const ResourceName& r : resources) {
            if (r.kind != ResourceName::Kind::GpibInstr || r.board != board || r.primary != primary) continue;
            // Without a secondary, any secondary matches. "gpib0,9" then gives whichever of
            // GPIB0::9::0 and GPIB0::9::1 comes first in the list.
            if (hasSecondary && r.secondary != secondary) continue;
            return r;
        }
        return std::nullopt;
    };
}

}  // namespace ferrowynd::sim
