// The shared half of a simulated instrument: locking, reply cutting and the transcript.
#include "sim/reply_device.h"

#include <chrono>
#include <thread>

namespace ferrowynd::sim {

ReplyDevice::ReplyDevice(std::string address, Transcript* transcript)
    : address_(std::move(address)), transcript_(transcript) {}

void ReplyDevice::setTranscript(Transcript* transcript) {
    std::lock_guard lock(mutex_);
    transcript_ = transcript;
}

void ReplyDevice::connect() {
    std::lock_guard lock(mutex_);
    // A reply nobody read in an earlier session does not answer the new session's first query.
    reply_.reset();
    onConnect();
}

void ReplyDevice::clear() {
    std::lock_guard lock(mutex_);
    reply_.reset();
    onClear();
}

bool ReplyDevice::messageAvailable() {
    std::lock_guard lock(mutex_);
    return reply_.has_value();
}

visa::ViStatus ReplyDevice::write(std::string_view bytes, bool end) {
    visa::ViStatus status;
    {
        std::lock_guard lock(mutex_);
        status = onWrite(bytes, end);
        if (transcript_) {
            TranscriptEntry e;
            e.dir = TranscriptEntry::Dir::Write;
            e.address = address_;
            e.data = std::string(bytes);
            e.end = end;
            e.status = status;
            transcript_->record(std::move(e));
        }
    }
    afterWrite();
    return status;
}

ReplyDevice::ReadResult ReplyDevice::read(std::size_t count) {
    if (readDelayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs_));
    std::lock_guard lock(mutex_);
    ReadResult r;
    r.status = readStatus();
    if (r.status >= visa::VI_SUCCESS) {
        if (!reply_) {
            r.status = visa::VI_ERROR_TMO;
        } else {
            r.data = std::move(*reply_);
            reply_.reset();
            if (r.data.size() > count) {
                r.data.resize(count);  // the rest of this reply is gone
                r.status = visa::VI_SUCCESS_MAX_CNT;
            } else {
                r.status = visa::VI_SUCCESS;
            }
        }
    }
    if (transcript_) {
        TranscriptEntry e;
        e.dir = TranscriptEntry::Dir::Read;
        e.address = address_;
        e.data = r.data;
        e.count = count;
        e.status = r.status;
        transcript_->record(std::move(e));
    }
    return r;
}

}  // namespace ferrowynd::sim
