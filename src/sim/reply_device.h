// What every simulated instrument on the virtual bus shares: one reply waiting to be read, cut at the
// read's count; a call that gets no answer waits the caller's time-out, as at the far end of a wire;
// the status byte and its service requests; every session, write and read recorded in the transcript.
#pragma once

#include "sim/transcript.h"
#include "sim/wait_port.h"
#include "visa/virtual_bus.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

// The service request half of an IEEE 488.2 status byte: which summary bits request service (*SRE)
// and whether the device requests it now (RQS: from the moment they meet until a serial poll).
struct ServiceRequestState {
    std::uint8_t enable = 0;  // bit 6 is never set
    bool requesting = false;
};

// The status byte with MSS in bit 6, as *STB? answers it: mav is whether a reply waits.
std::uint8_t statusByteWithSummary(bool mav, const ServiceRequestState& s);

class ReplyDevice : public visa::VirtualDevice {
public:
    // The device's state belongs to the device, not to a session: a new session clears what an
    // earlier one left only when no other session is open (see onConnect).
    void connect() final;
    void disconnect(const std::string& why) final;
    // A write the module does not take (a deaf one) waits settings.timeoutMs before VI_ERROR_TMO.
    visa::ViStatus write(std::string_view bytes, const visa::LinkSettings& settings) final;
    // Hands out the waiting reply, cut at count (the rest of it is gone), or the error readStatus()
    // gives. With no reply, or deaf, it waits settings.timeoutMs before VI_ERROR_TMO. An abort raised
    // during a wait ends the call with VI_ERROR_ABORT.
    ReadResult read(std::size_t count, const visa::LinkSettings& settings) final;
    void clear() final;
    bool messageAvailable() final;
    std::uint8_t serialPoll(bool replyHeld) final;
    int addServiceRequestHandler(std::function<void()> handler) final;
    void removeServiceRequestHandler(int id) final;

    // The canonical resource name, as the transcript gives it.
    const std::string& address() const { return address_; }
    // Where traffic is recorded from now on (null: nowhere).
    void setTranscript(Transcript* transcript);

protected:
    // timeScale: every real wait is this much of its length (1: real time).
    ReplyDevice(std::string address, Transcript* transcript, std::shared_ptr<WaitPort> wait, double timeScale);

    // These run with mutex_ held.
    // A new session begins. alone: no other session is open, and the waiting reply is already gone;
    // otherwise the device's state is the other sessions' too and stays as it is.
    virtual void onConnect(bool alone) { (void)alone; }
    // A device clear; the waiting reply is already gone. Forgets any half-received message.
    virtual void onClear() {}
    // One write: its bytes and whether END came with the last of them. Sets reply_ for a message that
    // has one.
    virtual visa::ViStatus onWrite(std::string_view bytes, bool end) = 0;
    // Why a read gets no reply now (an error status), or VI_SUCCESS to hand out reply_.
    virtual visa::ViStatus readStatus() { return visa::VI_SUCCESS; }

    // Whether the write just made changed what the device shows; asked under the lock, with the write.
    virtual bool takeChange() { return false; }
    // Runs after such a write, without the lock (callbacks that may call back into the device).
    virtual void afterChange() {}

    // The simulator's clock, in seconds.
    double now() const { return wait_->now(); }

    mutable std::mutex mutex_;
    std::optional<std::string> reply_;  // ready to be read
    ServiceRequestState service_;
    int readDelayMs_ = 0;  // waited before each read, outside the lock

private:
    // Waits seconds (scaled), without the lock; false when the call was aborted meanwhile.
    bool wait(double seconds, const visa::LinkSettings& settings) const;
    // These record with mutex_ held, and build an entry only when the transcript uses it.
    void recordSession(TranscriptEntry::Dir dir, const std::string& why = {});
    void recordWrite(std::string_view bytes, bool end, visa::ViStatus status);
    void recordRead(std::size_t count, const ReadResult& r);

    // Whether the summary bits and *SRE meet now (mutex_ held).
    bool wantsService() const;
    void notifyServiceRequest();

    std::string address_;
    Transcript* transcript_;
    std::shared_ptr<WaitPort> wait_;
    double timeScale_;
    int sessions_ = 0;

    std::mutex handlersMutex_;  // apart from mutex_: handlers run without the device's lock
    std::map<int, std::function<void()>> handlers_;
    int nextHandler_ = 1;
};

}  // namespace ferrowynd::sim
