// A VISA layer in front of another that remembers the last call that failed and the resource it
// concerned: the console names both under an I/O error, which the window's box does not.
#pragma once

#include "core/visa_api.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::fleet {

struct VisaFailure {
    visa::ViStatus status = 0;
    std::string resource;  // the address opened, or the session's address; empty when none
};

// "VI_ERROR_TMO: Timeout expired before operation completed.", or the code of a status we do not know.
std::string statusText(visa::ViStatus status);

class RecordingVisa;
// The line to add under a box that the window shows with "the above address": what failed where, with
// its VISA status ("failed at GPIB0::3::0: VI_ERROR_RSRC_NFOUND: ..."); empty for other boxes. Takes the
// recorded failure.
std::string failureNote(RecordingVisa& visa, std::string_view title, const std::string& address);

class RecordingVisa final : public visa::ForwardingVisa {
public:
    explicit RecordingVisa(visa::VisaApi& inner) : ForwardingVisa(inner) {}

    // The last failed open, write, read, attribute or find; taking it forgets it.
    std::optional<VisaFailure> takeFailure();

    visa::ViStatus viOpenDefaultRM(visa::ViSession* vi) override;
    visa::ViStatus viOpen(visa::ViSession sesn, const visa::ViChar* name, visa::ViAccessMode mode,
                          visa::ViUInt32 timeout, visa::ViSession* vi) override;
    visa::ViStatus viClose(visa::ViObject vi) override;
    visa::ViStatus viSetAttribute(visa::ViObject vi, visa::ViAttr attribute, visa::ViAttrState attrState) override;
    visa::ViStatus viWrite(visa::ViSession vi, const visa::ViByte* buf, visa::ViUInt32 count,
                           visa::ViUInt32* retCount) override;
    visa::ViStatus viRead(visa::ViSession vi, visa::ViByte* buf, visa::ViUInt32 count,
                          visa::ViUInt32* retCount) override;
    visa::ViStatus viFindRsrc(visa::ViSession sesn, const visa::ViChar* expr, visa::ViFindList* findList,
                              visa::ViUInt32* retcnt, visa::ViChar* instrDesc) override;
    visa::ViStatus viFindNext(visa::ViFindList findList, visa::ViChar* instrDesc) override;

private:
    visa::ViStatus note(visa::ViStatus status, const std::string& resource);
    std::string resourceOf(visa::ViObject vi) const;

    std::map<visa::ViObject, std::string> resources_;
    std::optional<VisaFailure> failure_;
};

}  // namespace ferrowynd::fleet
