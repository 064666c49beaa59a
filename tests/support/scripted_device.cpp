// A scripted device for the virtual bus.
#include "support/scripted_device.h"

namespace ferrowynd::test {

using namespace ferrowynd::visa;

void ScriptedDevice::queueReply(std::string data, ViStatus status) {
    replies_.push_back(ReadResult{status, std::move(data)});
}

// A failure set by failNextWrite is returned once and then cleared. The failed bytes appear in
// writes, but they never join partial_, so they reach no message and queue no answer.
ViStatus ScriptedDevice::write(std::string_view bytes, const LinkSettings& settings) {
    const bool end = settings.sendEnd;
    writes.push_back(Write{std::string(bytes), end});
    if (writeFailure_ != VI_SUCCESS) {
        ViStatus s = writeFailure_;
        writeFailure_ = VI_SUCCESS;
        return s;
    }
    partial_ += bytes;
    // On END the joined bytes form one message. When it matches a registered command exactly, that
    // reply is queued behind any replies already waiting.
    if (end) {
        messages.push_back(partial_);
        auto it = answers_.find(partial_);
        if (it != answers_.end()) queueReply(it->second);
        partial_.clear();
    }
    return VI_SUCCESS;
}

VirtualDevice::ReadResult ScriptedDevice::read(std::size_t count, const LinkSettings&) {
    reads.push_back(count);
    if (replies_.empty()) return {VI_ERROR_TMO, {}};
    ReadResult r = std::move(replies_.front());
    replies_.pop_front();
    // A 10-byte reply read with count 4 returns 4 bytes. A success or warning status becomes
    // VI_SUCCESS_MAX_CNT, and an error status is kept.
    if (r.data.size() > count) {
        r.data.resize(count);
        if (r.status >= VI_SUCCESS) r.status = VI_SUCCESS_MAX_CNT;
    }
    return r;
}

}  // namespace ferrowynd::test
