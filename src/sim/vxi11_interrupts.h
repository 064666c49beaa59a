// The VXI-11 interrupt channel of one client: the server calls device_intr_srq on the interrupt
// service the client named in create_intr_chan, each time a device it enabled requests service.
#pragma once

#include "net/tcp_socket.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace ferrowynd::sim {

// The interrupt program and its one procedure.
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kInterruptVersion = 1;
inline constexpr std::uint32_t kDeviceIntrSrq = 30;

// The calls go out from a thread of the channel's own, so a device that requests service never waits
// for a client.
class InterruptChannel {
public:
    InterruptChannel() = default;
    ~InterruptChannel();
    InterruptChannel(const InterruptChannel&) = delete;
    InterruptChannel& operator=(const InterruptChannel&) = delete;

    // Connects to the service at an IPv4 address (host order) and port, over UDP or TCP; false when
    // it cannot be reached. The calls name program and version as the client gave them.
    bool open(std::uint32_t address, std::uint16_t port, std::uint32_t program, std::uint32_t version, bool udp);
    bool isOpen() const;
    void close();
    // Queues one device_intr_srq with this handle; nothing when the channel is not open.
    void post(std::string handle);

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool open_ = false;
    bool stopping_ = false;
    net::Socket socket_;
    bool udp_ = false;
    std::uint32_t program_ = 0;
    std::uint32_t version_ = 0;
    std::uint32_t xid_ = 0;
    std::thread thread_;
};

}  // namespace ferrowynd::sim
