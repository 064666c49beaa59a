// The I/O trace of the program's own VISA calls, with any VISA library: every open, write, read and
// close, with its time and status, one JSON object per line (the simulated module's transcript keeps
// the same fields from the module's side).
#pragma once

#include "core/visa_api.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ferrowynd::app {

class CallTranscript final : public visa::ForwardingVisa {
public:
    // Throws std::runtime_error when path cannot be written.
    CallTranscript(std::unique_ptr<visa::VisaApi> inner, const std::string& path);

    visa::ViStatus viOpen(visa::ViSession sesn, const visa::ViChar* name, visa::ViAccessMode mode,
                          visa::ViUInt32 timeout, visa::ViSession* vi) override;
    visa::ViStatus viClose(visa::ViObject vi) override;
    visa::ViStatus viSetAttribute(visa::ViObject vi, visa::ViAttr attribute, visa::ViAttrState attrState) override;
    visa::ViStatus viWrite(visa::ViSession vi, const visa::ViByte* buf, visa::ViUInt32 count,
                           visa::ViUInt32* retCount) override;
    visa::ViStatus viRead(visa::ViSession vi, visa::ViByte* buf, visa::ViUInt32 count,
                          visa::ViUInt32* retCount) override;

private:
    struct Session {
        std::string address;
        bool sendEnd = true;
    };
    void line(const char* dir, const std::string& address, visa::ViStatus status, const std::string* data = nullptr,
              const visa::ViUInt32* count = nullptr, const bool* end = nullptr);

    std::unique_ptr<visa::VisaApi> owned_;
    std::ofstream file_;
    std::map<visa::ViObject, Session> sessions_;
    std::mutex mutex_;
};

}  // namespace ferrowynd::app
