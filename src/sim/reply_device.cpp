// The shared half of a simulated instrument: locking, reply cutting, the waits and the transcript.
#include "sim/reply_device.h"

#include <utility>
#include <vector>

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

std::uint8_t statusByteWithSummary(bool mav, const ServiceRequestState& s) {
    const std::uint8_t summary = mav ? visa::Link::kStatusMav : 0;
    return summary | ((summary & s.enable) ? visa::Link::kStatusRqs : 0);
}

void ReplyDevice::recordSession(TranscriptEntry::Dir dir, const std::string& why) {
    if (!transcript_ || !transcript_->active()) return;
    TranscriptEntry e;
    e.dir = dir;
    e.address = address_;
    e.why = why;
    transcript_->record(std::move(e));
}

void ReplyDevice::connect() {
    std::lock_guard lock(mutex_);
    // A reply nobody read in an earlier session does not answer the new session's first query; but
    // while other sessions are open the reply and the message being received may be theirs.
    const bool alone = sessions_++ == 0;
    if (alone) reply_.reset();
    onConnect(alone);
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

bool ReplyDevice::wantsService() const {
    return (statusByteWithSummary(reply_.has_value(), service_) & visa::Link::kStatusRqs) != 0;
}

std::uint8_t ReplyDevice::serialPoll(bool replyHeld) {
    std::lock_guard lock(mutex_);
    std::uint8_t stb = statusByteWithSummary(replyHeld || reply_.has_value(), service_) & ~visa::Link::kStatusRqs;
    if (std::exchange(service_.requesting, false)) stb |= visa::Link::kStatusRqs;
    return stb;
}

int ReplyDevice::addServiceRequestHandler(std::function<void()> handler) {
    std::lock_guard lock(handlersMutex_);
    handlers_[nextHandler_] = std::move(handler);
    return nextHandler_++;
}

void ReplyDevice::removeServiceRequestHandler(int id) {
    std::lock_guard lock(handlersMutex_);
    handlers_.erase(id);
}

void ReplyDevice::notifyServiceRequest() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(handlersMutex_);
        for (const auto& [id, handler] : handlers_) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler();
}

void ReplyDevice::disconnect(const std::string& why) {
    std::lock_guard lock(mutex_);
    --sessions_;
    recordSession(TranscriptEntry::Dir::Close, why);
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
    bool requestService = false;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        const bool wanted = wantsService();
        status = onWrite(bytes, settings.sendEnd);
        changed = takeChange();
        if (status != visa::VI_ERROR_TMO) recordWrite(bytes, settings.sendEnd, status);
        // A service request begins when the summary and *SRE come to meet, unless one is pending.
        if (!wanted && wantsService() && !service_.requesting) requestService = service_.requesting = true;
    }
    if (changed) afterChange();
    if (requestService) notifyServiceRequest();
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
