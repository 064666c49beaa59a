// The VISA calls this program uses, one virtual function each, in the standard's argument order.
#pragma once

#include "core/visa_types.h"

#include <string>

namespace ferrowynd::visa {

class VisaApi {
public:
    virtual ~VisaApi() = default;

    virtual ViStatus viOpenDefaultRM(ViSession* vi) = 0;
    virtual ViStatus viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) = 0;
    virtual ViStatus viClose(ViObject vi) = 0;
    virtual ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) = 0;
    virtual ViStatus viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) = 0;
    virtual ViStatus viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) = 0;
    // desc must have room for VI_FIND_BUFLEN characters.
    virtual ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) = 0;
    // instrDesc must have room for VI_FIND_BUFLEN characters at least.
    virtual ViStatus viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* findList, ViUInt32* retcnt,
                                ViChar* instrDesc) = 0;
    virtual ViStatus viFindNext(ViFindList findList, ViChar* instrDesc) = 0;

    // What this implementation is, for the window title and messages ("simulated", a library path, ...).
    virtual std::string describe() const = 0;
};

// A VISA layer in front of another that passes every call on: the base of the layers that watch the
// calls (the console's record of the last failure, the I/O trace), which override only what they watch.
class ForwardingVisa : public VisaApi {
public:
    explicit ForwardingVisa(VisaApi& inner) : inner_(inner) {}
    ViStatus viOpenDefaultRM(ViSession* vi) override { return inner_.viOpenDefaultRM(vi); }
    ViStatus viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) override {
        return inner_.viOpen(sesn, name, mode, timeout, vi);
    }
    ViStatus viClose(ViObject vi) override { return inner_.viClose(vi); }
    ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) override {
        return inner_.viSetAttribute(vi, attribute, attrState);
    }
    ViStatus viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) override {
        return inner_.viWrite(vi, buf, count, retCount);
    }
    ViStatus viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) override {
        return inner_.viRead(vi, buf, count, retCount);
    }
    ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) override {
        return inner_.viStatusDesc(vi, status, desc);
    }
    ViStatus viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* findList, ViUInt32* retcnt,
                        ViChar* instrDesc) override {
        return inner_.viFindRsrc(sesn, expr, findList, retcnt, instrDesc);
    }
    ViStatus viFindNext(ViFindList findList, ViChar* instrDesc) override {
        return inner_.viFindNext(findList, instrDesc);
    }
    std::string describe() const override { return inner_.describe(); }

protected:
    VisaApi& inner_;
};

}  // namespace ferrowynd::visa
