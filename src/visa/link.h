// A connection to one instrument, and the transports that make such connections.
// Every transport (virtual bus, VXI-11, raw socket, GPIB board) has these same entry points.
#pragma once

#include "core/visa_types.h"
#include "visa/resource_name.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ferrowynd::visa {

class AbortSignal;

struct LinkSettings {
    ViUInt32 timeoutMs = 2000;  // the standard's default time-out
    bool sendEnd = true;        // END on the last byte of each write
    bool termCharEnabled = false;
    ViByte termChar = '\n';
    // Raised from another thread to end this call while it waits (it then fails with VI_ERROR_ABORT);
    // null: the call cannot be aborted.
    AbortSignal* abort = nullptr;
};

class Link {
public:
    virtual ~Link() = default;
    // Writes all of data; END on its last byte when settings.sendEnd. *written receives the count sent.
    virtual ViStatus write(std::span<const ViByte> data, const LinkSettings& settings, ViUInt32* written) = 0;
    // Reads at most buf.size() bytes. Returns VI_SUCCESS when END ended the read, VI_SUCCESS_TERM_CHAR,
    // VI_SUCCESS_MAX_CNT when the count was reached first, or an error (VI_ERROR_TMO, ...).
    // *got receives the bytes placed in buf, also on an error.
    virtual ViStatus read(std::span<ViByte> buf, const LinkSettings& settings, ViUInt32* got) = 0;
    // A device clear: the device forgets its unread reply and any message it has half received.
    virtual ViStatus clear() { return VI_SUCCESS; }
    // True while a reply waits to be read (the status byte's MAV bit).
    virtual bool messageAvailable() { return false; }

    // Reads one reply whole into out, sized to what came: at most max bytes (the rest of a longer
    // reply is lost, as with read()). A link whose device hands its reply over as it is overrides this
    // to spare the buffer of max bytes.
    virtual ViStatus readReply(std::string& out, std::size_t max, const LinkSettings& settings) {
        out.resize(max);
        ViUInt32 got = 0;
        const ViStatus status = read(std::span(reinterpret_cast<ViByte*>(out.data()), max), settings, &got);
        out.resize(std::min<std::size_t>(got, max));
        return status;
    }
    // The status byte as a serial poll reads it (IEEE 488.2): MAV (0x10) while a reply waits, also
    // when replyHeld says the caller holds the rest of one; RQS (0x40) while the device requests
    // service, which this poll ends.
    virtual std::uint8_t serialPoll(bool replyHeld) { return replyHeld || messageAvailable() ? kStatusMav : 0; }
    // handler is called, on whichever thread caused it, each time the device requests service; an
    // empty one stops that.
    virtual void onServiceRequest(std::function<void()> handler) { (void)handler; }
    // Why the link is about to be closed, for a device that records its sessions.
    virtual void noteClose(std::string why) { (void)why; }

    static constexpr std::uint8_t kStatusMav = 0x10;
    static constexpr std::uint8_t kStatusRqs = 0x40;
};

class Transport {
public:
    virtual ~Transport() = default;
    // True when this transport serves names of this kind (and, for the virtual bus, this address).
    virtual bool handles(const ResourceName& name) const = 0;
    virtual ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) = 0;
    // Resources this transport can see, in canonical spelling, for viFindRsrc.
    virtual std::vector<std::string> resources() = 0;
    // Why resources() could not look at all (a library that is not installed); empty when it could.
    virtual std::string searchProblem() { return {}; }
    virtual std::string describe() const = 0;
};

}  // namespace ferrowynd::visa
