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

}  // namespace ferrowynd::visa
