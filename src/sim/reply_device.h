// What every simulated instrument on the virtual bus shares: one reply waiting to be read, cut at the
// read's count, and every write and read recorded in the transcript.
#pragma once

#include "sim/transcript.h"
#include "visa/virtual_bus.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

class ReplyDevice : public visa::VirtualDevice {
public:
    void connect() final;
    visa::ViStatus write(std::string_view bytes, bool end) final;
    // Hands out the waiting reply, cut at count (the rest of it is gone), or the error readStatus() gives.
    ReadResult read(std::size_t count) final;
    void clear() final;
    bool messageAvailable() final;

    // The canonical resource name, as the transcript gives it.
    const std::string& address() const { return address_; }
    // Where traffic is recorded from now on (null: nowhere).
    void setTranscript(Transcript* transcript);

protected:
    ReplyDevice(std::string address, Transcript* transcript);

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

    mutable std::mutex mutex_;
    std::optional<std::string> reply_;  // ready to be read
    int readDelayMs_ = 0;               // waited before each read, outside the lock

private:
    std::string address_;
    Transcript* transcript_;
};

}  // namespace ferrowynd::sim
