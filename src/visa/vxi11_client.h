// The VXI-11 client: TCPIP<n>::host::device::INSTR over ONC RPC, found through the host's portmapper,
// or at host,port straight on the core channel.
#pragma once

#include "visa/link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::visa {

class Vxi11Transport final : public Transport {
public:
    struct Options {
        std::uint16_t portmapPort = 111;
        // viOpen's time-out is for locks; reaching the host has a time-out of its own.
        std::uint32_t connectTimeoutMs = 5000;
        // The device answers within its io_timeout; the network gets this much more before a call gives up.
        std::uint32_t networkGraceMs = 500;
    };
    Vxi11Transport() = default;
    explicit Vxi11Transport(Options options) : options_(options) {}

    bool handles(const ResourceName& name) const override;
    ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) override;
    // A network has no list of its instruments: they are reached by name.
    std::vector<std::string> resources() override { return {}; }
    std::string describe() const override { return "VXI-11"; }

private:
    Options options_;
};

}  // namespace ferrowynd::visa
