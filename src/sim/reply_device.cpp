// The shared half of a simulated instrument: locking, reply cutting, the waits and the transcript.
#include "sim/reply_device.h"

namespace ferrowynd::sim {

ReplyDevice::ReplyDevice(std::string address, Transcript* transcript, std::shared_ptr<WaitPort> wait, double timeScale)
    : address_(std::move(address)), transcript_(transcript), wait_(std::move(wait)), timeScale_(timeScale) {}

void ReplyDevice::setTranscript(Transcript* transcript) {
    std::lock_guard lock(mutex_);
    transcript_ = transcript;
}

bool ReplyDevice::wait(double seconds, const visa::LinkSettings& settings) const {
    return wait_->waitFor(seconds * timeScale_, settings.abort);
}

void ReplyDevice::recordSession(TranscriptEntry::Dir dir) {
    if (!transcript_ || !transcript_->active()) return;
    TranscriptEntry e;
    e.dir = dir;
    e.address = address_;
    transcript_->record(std::move(e));
}

void ReplyDevice::connect() {
    std::lock_guard lock(mutex_);
    // A reply nobody read in an earlier session does not answer the new session's first query.
    reply_.reset();
    onConnect();
    recordSession(TranscriptEntry::Dir::Open);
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

void ReplyDevice::disconnect() {
    std::lock_guard lock(mutex_);
    recordSession(TranscriptEntry::Dir::Close);
}

void ReplyDevice::recordWrite(std::string_view bytes, bool end, visa::ViStatus status) {
    if (!transcript_ || !transcript_->active()) return;
    TranscriptEntry e;
    e.dir = TranscriptEntry::Dir::Write;
    e.address = address_;
    e.data = std::string(bytes);
    e.end = end;
    e.status = status;
    transcript_->record(std::move(e));
}

void ReplyDevice::recordRead(std::size_t count, const ReadResult& r) {
    if (!transcript_ || !transcript_->active()) return;
    TranscriptEntry e;
    e.dir = TranscriptEntry::Dir::Read;
    e.address = address_;
    e.data = r.data;
    e.count = count;
    e.status = r.status;
    transcript_->record(std::move(e));
}

visa::ViStatus ReplyDevice::write(std::string_view bytes, const visa::LinkSettings& settings) {
    visa::ViStatus status;
    {
        std::lock_guard lock(mutex_);
        status = onWrite(bytes, settings.sendEnd);
        if (status != visa::VI_ERROR_TMO) recordWrite(bytes, settings.sendEnd, status);
    }
    afterWrite();
    if (status != visa::VI_ERROR_TMO) return status;
    // The module is not listening: the bytes find no taker until the caller gives up.
    if (!wait(settings.timeoutMs / 1000.0, settings)) status = visa::VI_ERROR_ABORT;
    std::lock_guard lock(mutex_);
    recordWrite(bytes, settings.sendEnd, status);
    return status;
}

ReplyDevice::ReadResult ReplyDevice::read(std::size_t count, const visa::LinkSettings& settings) {
    ReadResult r;
    if (readDelayMs_ > 0 && !wait(readDelayMs_ / 1000.0, settings)) {
        r.status = visa::VI_ERROR_ABORT;
        std::lock_guard lock(mutex_);
        recordRead(count, r);
        return r;
    }
    {
        std::lock_guard lock(mutex_);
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
        if (r.status != visa::VI_ERROR_TMO) {
            recordRead(count, r);
            return r;
        }
    }
    // Nothing comes: the caller waits its whole time-out. What the module answers was settled above; a
    // reply it makes meanwhile is for the next read.
    if (!wait(settings.timeoutMs / 1000.0, settings)) r.status = visa::VI_ERROR_ABORT;
    std::lock_guard lock(mutex_);
    recordRead(count, r);
    return r;
}

}  // namespace ferrowynd::sim
