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

class CallTranscript final : public visa::VisaApi {
public:
    // Throws std::runtime_error when path cannot be written.
    CallTranscript(std::unique_ptr<visa::VisaApi> inner, const std::string& path);

    visa::ViStatus viOpenDefaultRM(visa::ViSession* vi) override { return inner_->viOpenDefaultRM(vi); }
    visa::ViStatus viOpen(visa::ViSession sesn, const visa::ViChar* name, visa::ViAccessMode mode,
                          visa::ViUInt32 timeout, visa::ViSession* vi) override;
    visa::ViStatus viClose(visa::ViObject vi) override;
    visa::ViStatus viSetAttribute(visa::ViObject vi, visa::ViAttr attribute, visa::ViAttrState attrState) override;
    visa::ViStatus viWrite(visa::ViSession vi, const visa::ViByte* buf, visa::ViUInt32 count,
                           visa::ViUInt32* retCount) override;
    visa::ViStatus viRead(visa::ViSession vi, visa::ViByte* buf, visa::ViUInt32 count,
                          visa::ViUInt32* retCount) override;
    visa::ViStatus viStatusDesc(visa::ViObject vi, visa::ViStatus status, visa::ViChar* desc) override {
        return inner_->viStatusDesc(vi, status, desc);
    }
    visa::ViStatus viFindRsrc(visa::ViSession sesn, const visa::ViChar* expr, visa::ViFindList* findList,
                              visa::ViUInt32* retcnt, visa::ViChar* instrDesc) override {
        return inner_->viFindRsrc(sesn, expr, findList, retcnt, instrDesc);
    }
    visa::ViStatus viFindNext(visa::ViFindList findList, visa::ViChar* instrDesc) override {
        return inner_->viFindNext(findList, instrDesc);
    }
    std::string describe() const override { return inner_->describe(); }

private:
    struct Session {
        std::string address;
        bool sendEnd = true;
    };
    void line(const char* dir, const std::string& address, visa::ViStatus status, const std::string* data = nullptr,
              const visa::ViUInt32* count = nullptr, const bool* end = nullptr);

    std::unique_ptr<visa::VisaApi> inner_;
    std::ofstream file_;
    std::map<visa::ViObject, Session> sessions_;
    std::mutex mutex_;
};

}  // namespace ferrowynd::app
