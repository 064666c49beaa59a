// The console's record of the last failed VISA call.
#include "fleet/recording_visa.h"

#include "core/visa_status.h"

#include <cstdio>

namespace ferrowynd::fleet {

using namespace ferrowynd::visa;

std::string statusText(ViStatus status) {
    std::string text = statusDescription(status);
    if (!text.empty()) return text;
    // Forty bytes hold the prefix and eight hex digits with room to spare.
    char code[40];
    // A negative status prints as its 32-bit pattern, so -1 gives "VISA status 0xFFFFFFFF".
    std::snprintf(code, sizeof code, "VISA status 0x%08X", static_cast<unsigned>(status));
    return code;
}

std::optional<VisaFailure> RecordingVisa::takeFailure() {
    // The moved-from optional stays engaged, so the reset is what makes a second call return
    // nothing.
    std::optional<VisaFailure> f = std::move(failure_);
    failure_.reset();
    return f;
}

ViStatus RecordingVisa::note(ViStatus status, const std::string& resource) {
    // Only negative statuses are errors; success and warnings leave an earlier failure in place,
    // and each new failure replaces the last.
    if (status < VI_SUCCESS) failure_ = VisaFailure{status, resource};
    return status;
}

std::string RecordingVisa::resourceOf(ViObject vi) const {
    auto it = resources_.find(vi);
    // A session never opened through viOpen, such as the resource manager's, has no address and
    // gives an empty one.
    return it == resources_.end() ? std::string() : it->second;
}

// The resource manager has no address to name.
ViStatus RecordingVisa::viOpenDefaultRM(ViSession* vi) { return note(inner_.viOpenDefaultRM(vi), {}); }

ViStatus RecordingVisa::viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) {
    const ViStatus status = inner_.viOpen(sesn, name, mode, timeout, vi);
    const std::string resource = name != nullptr ? name : "";
    // The address is remembered only for a session that opened; a failed open is still recorded
    // under the name it was given.
    if (status >= VI_SUCCESS && vi != nullptr) resources_[*vi] = resource;
    return note(status, resource);
}

// A failed close or description is not what the user's command failed on: not recorded.
ViStatus RecordingVisa::viClose(ViObject vi) {
    // The address is forgotten whether or not the close succeeds.
    resources_.erase(vi);
    return inner_.viClose(vi);
}

ViStatus RecordingVisa::viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) {
    return note(inner_.viSetAttribute(vi, attribute, attrState), resourceOf(vi));
}

ViStatus RecordingVisa::viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) {
    return note(inner_.viWrite(vi, buf, count, retCount), resourceOf(vi));
}

ViStatus RecordingVisa::viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) {
    return note(inner_.viRead(vi, buf, count, retCount), resourceOf(vi));
}

ViStatus RecordingVisa::viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* findList, ViUInt32* retcnt,
                                   ViChar* instrDesc) {
    // Searches concern no single session, so they are recorded without a resource.
    return note(inner_.viFindRsrc(sesn, expr, findList, retcnt, instrDesc), {});
}

ViStatus RecordingVisa::viFindNext(ViFindList findList, ViChar* instrDesc) {
    return note(inner_.viFindNext(findList, instrDesc), {});
}

// Only an "I/O error" box takes the recorded failure, so a failure recorded before another kind of
// box stays until the next I/O error; with none recorded the note is empty.
std::string failureNote(RecordingVisa& visa, std::string_view title, const std::string& address) {
    if (title == "I/O error") {
        std::optional<VisaFailure> f = visa.takeFailure();
        if (!f) return {};
        std::string line;
        if (!f->resource.empty()) line = "failed at " + f->resource + ": ";
        return line + statusText(f->status);
    }
    // This box has no VISA failure to report, only the address the main window holds.
    if (title == "Download Communication Error") return "failed at " + address;
    return {};
}

}  // namespace ferrowynd::fleet
