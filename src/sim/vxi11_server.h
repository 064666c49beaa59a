// A VXI-11 server (core, abort and interrupt channels, with a portmapper of its own) in front of the
// devices a transport can open: ferrowynd-sim serves its simulated mainframes through it.
#pragma once

#include "sim/gateway_resolver.h"
#include "visa/link.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferrowynd::sim {

class Vxi11Server {
public:
    struct Options {
        std::string bindAddress = "127.0.0.1";
        std::uint16_t corePort = 0;                // 0: the system picks a free port
        std::optional<std::uint16_t> portmapPort;  // none: no portmapper
        std::uint32_t maxRecvSize = 1024 * 1024;   // the most one device_write may carry
        // Connections of the core channel at once; when they are all there, a new client takes the
        // place of the one idle longest (the abort channel and the portmapper have slots of their own).
        std::size_t maxCoreConnections = 128;
        std::size_t maxLinks = 1024;           // links at once over all connections: beyond, error 9
        std::size_t replyBudget = 256u << 20;  // bytes of replies all links may hold: beyond, error 9
    };
    // resolver: from device names to resources, e.g. gatewayResolver().
    Vxi11Server(std::shared_ptr<visa::Transport> transport, DeviceResolver resolver, Options options);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server&) = delete;
    Vxi11Server& operator=(const Vxi11Server&) = delete;

    // Binds every port and starts serving. False with the reason when a port cannot be bound.
    bool start(std::string* error);
    // Closes every connection (their links are destroyed) and stops. Also done by the destructor.
    void stop();

    std::uint16_t corePort() const;
    std::uint16_t abortPort() const;
    std::uint16_t portmapPort() const;  // 0 when there is no portmapper
    // Links open now, over all connections.
    std::size_t linkCount() const;
    // Connections of the core channel being served now.
    std::size_t coreConnectionCount() const;
    // Bytes of replies the links hold now.
    std::size_t replyMemory() const;
    // Calls waiting for another link's lock now.
    std::size_t lockWaitCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ferrowynd::sim
