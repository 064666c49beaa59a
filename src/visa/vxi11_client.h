// The VXI-11 client: TCPIP<n>::host::device::INSTR over ONC RPC, found through the host's portmapper,
// or at host,port straight on the core channel.
#pragma once

#include "net/tcp_socket.h"
#include "net/xdr.h"
#include "visa/link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::visa {

// One RPC program over one TCP connection. Calls are answered in order; a reply that arrives after its
// call timed out is recognised by its transaction id and dropped.
class RpcClient {
public:
    enum class Result { Ok, Timeout, ConnectionLost, Rejected, Garbage };

    RpcClient(net::Socket socket, std::uint32_t program, std::uint32_t version);
    // Sends the call and waits for its reply until the deadline. On Ok, results holds the results
    // (after the reply header) of a reply no longer than maxReply bytes.
    Result call(std::uint32_t procedure, const xdr::Writer& args, std::size_t maxReply, const net::Deadline& deadline,
                std::vector<std::uint8_t>& reply, std::size_t& resultsOffset);
    // False once the stream can no longer be trusted (the peer went away or sent garbage).
    bool usable() const { return usable_; }

private:
    net::Socket socket_;
    std::uint32_t program_;
    std::uint32_t version_;
    std::uint32_t xid_;
    bool usable_ = true;
    std::vector<std::uint8_t> sendBuffer_;
};

// Asks a host's portmapper (version 2, over TCP) for the TCP port of a program; 0 when not registered.
ViStatus portmapGetPort(const std::string& host, std::uint16_t portmapPort, std::uint32_t program,
                        std::uint32_t version, const net::Deadline& deadline, std::uint16_t* port);

class Vxi11Transport final : public Transport {
public:
    struct Options {
        std::uint16_t portmapPort = 111;
        // viOpen's time-out is for locks; reaching the host has a time-out of its own.
        std::uint32_t connectTimeoutMs = 5000;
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
