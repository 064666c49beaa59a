// What every simulated instrument on the virtual bus shares: one reply waiting to be read, cut at the
// read's count; a call that gets no answer waits the caller's time-out, as at the far end of a wire;
// every session, write and read recorded in the transcript.
#pragma once

#include "sim/transcript.h"
#include "sim/wait_port.h"
#include "visa/virtual_bus.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

class ReplyDevice : public visa::VirtualDevice {
public:
    void connect() final;
    void disconnect() final;
    // A write the module does not take (a deaf one) waits settings.timeoutMs before VI_ERROR_TMO.
    visa::ViStatus write(std::string_view bytes, const visa::LinkSettings& settings) final;
    // Hands out the waiting reply, cut at count (the rest of it is gone), or the error readStatus()
    // gives. With no reply, or deaf, it waits settings.timeoutMs before VI_ERROR_TMO. An abort raised
    // during a wait ends the call with VI_ERROR_ABORT.
    ReadResult read(std::size_t count, const visa::LinkSettings& settings) final;
    void clear() final;
    bool messageAvailable() final;

    // The canonical resource name, as the transcript gives it.
    const std::string& address() const { return address_; }
    // Where traffic is recorded from now on (null: nowhere).
    void setTranscript(Transcript* transcript);

protected:
    // timeScale: every real wait is this much of its length (1: real time).
    ReplyDevice(std::string address, Transcript* transcript, std::shared_ptr<WaitPort> wait, double timeScale);

    // These run with mutex_ held.
    // A new session begins; the waiting reply is already gone.
    virtual void onConnect() {}
    // A device clear; the waiting reply is already gone. Forgets any half-received message.
    virtual void onClear() {}
    // One write: its bytes and whether END came with the last of them. Sets reply_ for a message that
    // has one.
    virtual visa::ViStatus onWrite(std::string_view bytes, bool end) = 0;
    // Why a read gets no reply now (an error status), or VI_SUCCESS to hand out reply_.
    virtual visa::ViStatus readStatus() { return visa::VI_SUCCESS; }

    // Runs after a write, without the lock (callbacks that may call back into the device).
    virtual void afterWrite() {}

    // The simulator's clock, in seconds.
    double now() const { return wait_->now(); }

    mutable std::mutex mutex_;
    std::optional<std::string> reply_;  // ready to be read
    int readDelayMs_ = 0;               // waited before each read, outside the lock

private:
    // Waits seconds (scaled), without the lock; false when the call was aborted meanwhile.
    bool wait(double seconds, const visa::LinkSettings& settings) const;
    // These record with mutex_ held, and build an entry only when the transcript uses it.
    void recordSession(TranscriptEntry::Dir dir);
    void recordWrite(std::string_view bytes, bool end, visa::ViStatus status);
    void recordRead(std::size_t count, const ReadResult& r);

    std::string address_;
    Transcript* transcript_;
    std::shared_ptr<WaitPort> wait_;
    double timeScale_;
};

}  // namespace ferrowynd::sim
