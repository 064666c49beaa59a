// Raw TCP sockets: TCPIP<n>::host::port::SOCKET, where a line feed ends a message.
#pragma once

#include "visa/link.h"

#include <cstdint>

namespace ferrowynd::visa {

class SocketTransport final : public Transport {
public:
    explicit SocketTransport(std::uint32_t connectTimeoutMs = 5000) : connectTimeoutMs_(connectTimeoutMs) {}

    bool handles(const ResourceName& name) const override;
    ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) override;
    std::vector<std::string> resources() override { return {}; }
    std::string describe() const override { return "raw socket"; }

private:
    std::uint32_t connectTimeoutMs_;
};

}  // namespace ferrowynd::visa
