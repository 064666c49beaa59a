// The I/O trace of the program's VISA calls.
#include "app/call_transcript.h"

#include "core/os.h"
#include "core/text_rules.h"
#include "core/visa_status.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace ferrowynd::app {

using namespace visa;

namespace {

// UTC with milliseconds: the trace is read beside a module's own log and a bus analyser's.
std::string timeNow() {
    // The clock is read once and that one instant gives both the whole seconds and the
    // milliseconds, so the two parts of the stamp always agree.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const std::tm utc = os::utcTime(t);
    // The milliseconds are the epoch count in milliseconds modulo 1000: a count ending in 123
    // gives the ".123" part of the stamp.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace

// Every call goes to inner first; opens, closes, writes and reads also get a line in the file. The
// file is truncated, so an earlier transcript at the same path is replaced.
CallTranscript::CallTranscript(std::unique_ptr<VisaApi> inner, const std::string& path)
    : inner_(std::move(inner)), file_(path, std::ios::binary | std::ios::trunc) {
    if (!file_) throw std::runtime_error("cannot write the transcript " + path);
}

void CallTranscript::line(const char* dir, const std::string& address, ViStatus status, const std::string* data,
                          const ViUInt32* count, const bool* end) {
    // ordered_json keeps keys in insertion order, so each line reads time, dir, address, count,
    // data, end, status. A null pointer leaves its key out: open and close lines have none of the
    // three, a write has data and end, and a read has count and data.
    nlohmann::ordered_json j;
    j["time"] = timeNow();
    j["dir"] = dir;
    j["address"] = bytesAsCodePoints(address);
    if (count) j["count"] = *count;
    if (data) j["data"] = bytesAsCodePoints(*data);
    if (end) j["end"] = *end;
    j["status"] = status;
    // Only VI_SUCCESS goes without a text, so positive completion codes other than VI_SUCCESS get
    // a status_text too.
    if (status != VI_SUCCESS) {
        const std::string text = statusDescription(status);
        j["status_text"] = text.empty() ? std::string("unknown status") : text;
    }
    // The JSON is built outside the lock and only the write is serialised, so lines from
    // concurrent calls never mix. Flushing after each line keeps the file complete up to the last
    // finished call.
    std::lock_guard lock(mutex_);
    file_ << j.dump() << '\n';
    file_.flush();
}

ViStatus CallTranscript::viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout,
                                ViSession* vi) {
    // The inner open goes first because the session handle exists only after it. A null name is
    // recorded as an empty address.
    const ViStatus st = inner_->viOpen(sesn, name, mode, timeout, vi);
    const std::string address = name ? name : "";
    // A session is recorded only when the open succeeds (status >= VI_SUCCESS, warnings included)
    // and vi is given; its end flag starts on. A failed open still gets its line.
    if (st >= VI_SUCCESS && vi) {
        std::lock_guard lock(mutex_);
        sessions_[*vi] = Session{address, true};
    }
    line("open", address, st);
    return st;
}

ViStatus CallTranscript::viClose(ViObject vi) {
    std::optional<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(vi); it != sessions_.end()) {
            session = it->second;
            sessions_.erase(it);
        }
    }
    const ViStatus st = inner_->viClose(vi);
    // Resource managers and find lists close too; only a module's session has a line.
    if (session) line("close", session->address, st);
    return st;
}

ViStatus CallTranscript::viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) {
    const ViStatus st = inner_->viSetAttribute(vi, attribute, attrState);
    // The end flag is followed only for VI_ATTR_SEND_END_EN and only when the inner layer accepted
    // it, so write lines show what the library was told; any nonzero state counts as on.
    if (attribute == VI_ATTR_SEND_END_EN && st >= VI_SUCCESS) {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(vi); it != sessions_.end()) it->second.sendEnd = attrState != 0;
    }
    return st;
}

ViStatus CallTranscript::viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) {
    // A local count lets the line show the bytes actually written even when the caller passes a
    // null retCount.
    ViUInt32 written = 0;
    const ViStatus st = inner_->viWrite(vi, buf, count, &written);
    if (retCount) *retCount = written;
    // An unknown handle keeps the default Session: an empty address and the end flag on.
    Session session;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(vi); it != sessions_.end()) session = it->second;
    }
    // Only the bytes written are logged: a write of 10 bytes that sends 4 logs those 4.
    const std::string data(reinterpret_cast<const char*>(buf), written);
    line("write", session.address, st, &data, nullptr, &session.sendEnd);
    return st;
}

ViStatus CallTranscript::viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) {
    ViUInt32 got = 0;
    const ViStatus st = inner_->viRead(vi, buf, count, &got);
    if (retCount) *retCount = got;
    std::string address;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(vi); it != sessions_.end()) address = it->second.address;
    }
    const std::string data(reinterpret_cast<const char*>(buf), got);
    // count is the size asked for, data what came back: asking for 256 bytes and getting 12 logs
    // count 256 and 12 bytes of data. Reads carry no end key.
    line("read", address, st, &data, &count);
    return st;
}

}  // namespace ferrowynd::app
