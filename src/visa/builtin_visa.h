// The VISA implementation of our own: sessions and find lists over a set of transports.
#pragma once

#include "core/visa_api.h"
#include "visa/link.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ferrowynd::visa {

class BuiltinVisa final : public VisaApi {
public:
    BuiltinVisa();
    ~BuiltinVisa() override;

    // Transports are asked in the order added; the first that handles a name opens it.
    void addTransport(std::shared_ptr<Transport> transport);

    ViStatus viOpenDefaultRM(ViSession* vi) override;
    ViStatus viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) override;
    ViStatus viClose(ViObject vi) override;
    ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) override;
    ViStatus viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) override;
    ViStatus viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) override;
    ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) override;
    ViStatus viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* findList, ViUInt32* retcnt,
                        ViChar* instrDesc) override;
    ViStatus viFindNext(ViFindList findList, ViChar* instrDesc) override;
    std::string describe() const override;

    // Why a search could not look on every bus: one text per transport that could not.
    std::vector<std::string> searchProblems() const;

    // Open sessions of every kind; a test checks that nothing leaked.
    std::size_t openSessionCount() const;

private:
    struct Object;
    ViStatus instrument(ViSession vi, std::shared_ptr<Link>* link, LinkSettings* settings) const;
    std::vector<std::shared_ptr<Transport>> transports_;
    std::map<ViObject, std::unique_ptr<Object>> objects_;
    ViObject next_ = 1;
    mutable std::mutex mutex_;
};

}  // namespace ferrowynd::visa
