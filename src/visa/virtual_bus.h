// The virtual bus: devices in this process at GPIB addresses, for --simulate and the tests.
#pragma once

#include "visa/link.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ferrowynd::visa {

// A device on the virtual bus. A call that gets no answer waits as the device chooses (a simulated
// module waits the call's time-out, settings.timeoutMs, before VI_ERROR_TMO).
class VirtualDevice {
public:
    struct ReadResult {
        ViStatus status = VI_SUCCESS;  // VI_SUCCESS (END on the last byte), VI_SUCCESS_MAX_CNT, or an error
        std::string data;              // one character per byte
    };
    virtual ~VirtualDevice() = default;
    // A new session to this device begins (connection-lost faults end with it).
    virtual void connect() {}
    // A session to this device ended (its link is gone); why: the reason given for it, if any.
    virtual void disconnect(const std::string& why) { (void)why; }
    // One write: its bytes, and END with the last of them when settings.sendEnd.
    virtual ViStatus write(std::string_view bytes, const LinkSettings& settings) = 0;
    // A read of at most count bytes; the rest of a longer reply is discarded.
    virtual ReadResult read(std::size_t count, const LinkSettings& settings) = 0;
    // A device clear: the unread reply and any half-received message are gone.
    virtual void clear() {}
    // True while a reply waits to be read.
    virtual bool messageAvailable() { return false; }
    // As Link::serialPoll.
    virtual std::uint8_t serialPoll(bool replyHeld) { return replyHeld || messageAvailable() ? Link::kStatusMav : 0; }
    // Handlers called each time the device requests service; the id removes one again.
    virtual int addServiceRequestHandler(std::function<void()> handler) {
        (void)handler;
        return 0;
    }
    virtual void removeServiceRequestHandler(int id) { (void)id; }
};

class VirtualBus final : public Transport {
public:
    // Puts a device at a GPIB address (canonical spelling of the resource, e.g. GPIB0::9::0::INSTR).
    void attach(const std::string& resource, std::shared_ptr<VirtualDevice> device);

    bool handles(const ResourceName& name) const override;
    ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) override;
    std::vector<std::string> resources() override;
    std::string describe() const override { return "simulated"; }

private:
    std::map<std::string, std::shared_ptr<VirtualDevice>> devices_;  // by canonical name
};

}  // namespace ferrowynd::visa
