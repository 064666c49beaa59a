// An installed VISA library, found by its usual names or a given path and loaded at run time;
// every call goes straight to the library's own function, in the standard's argument order.
#include "visa/dynamic_visa.h"

#include "core/os.h"
#include "core/visa_status.h"

#include <utility>

namespace ferrowynd::visa {

namespace {

using OpenDefaultRMFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViSession* vi);
using OpenFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViSession sesn, const ViChar* name, ViAccessMode mode,
                                                 ViUInt32 timeout, ViSession* vi);
using CloseFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViObject vi);
using SetAttributeFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViObject vi, ViAttr attribute, ViAttrState attrState);
using WriteFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount);
using ReadFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount);
using StatusDescFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViObject vi, ViStatus status, ViChar* desc);
using FindRsrcFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViSession sesn, const ViChar* expr, ViFindList* findList,
                                                     ViUInt32* retcnt, ViChar* instrDesc);
using FindNextFn = ViStatus(FERROWYND_LIBRARY_CALL*)(ViFindList findList, ViChar* instrDesc);

struct Functions {
    OpenDefaultRMFn openDefaultRM = nullptr;
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    SetAttributeFn setAttribute = nullptr;
    WriteFn write = nullptr;
    ReadFn read = nullptr;
    StatusDescFn statusDesc = nullptr;
    FindRsrcFn findRsrc = nullptr;
    FindNextFn findNext = nullptr;
};

using Library = os::SharedLibrary;

class DynamicVisa final : public VisaApi {
public:
    DynamicVisa(Library library, const Functions& fn, std::string path)
        : library_(std::move(library)), fn_(fn), path_(std::move(path)) {}

    ViStatus viOpenDefaultRM(ViSession* vi) override { return fn_.openDefaultRM(vi); }
    ViStatus viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) override {
        return fn_.open(sesn, name, mode, timeout, vi);
    }
    ViStatus viClose(ViObject vi) override { return fn_.close(vi); }
    ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) override {
        return fn_.setAttribute(vi, attribute, attrState);
    }
    ViStatus viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) override {
        return fn_.write(vi, buf, count, retCount);
    }
    ViStatus viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) override {
        return fn_.read(vi, buf, count, retCount);
    }
    ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) override {
        if (fn_.statusDesc) return fn_.statusDesc(vi, status, desc);
        return desc ? statusDescInto(status, desc) : VI_ERROR_INV_PARAMETER;
    }
    ViStatus viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* findList, ViUInt32* retcnt,
                        ViChar* instrDesc) override {
        return fn_.findRsrc(sesn, expr, findList, retcnt, instrDesc);
    }
    ViStatus viFindNext(ViFindList findList, ViChar* instrDesc) override { return fn_.findNext(findList, instrDesc); }

    std::string describe() const override { return path_; }

private:
    Library library_;  // stays loaded while the functions below may be called
    Functions fn_;
    std::string path_;
};

// Loads one library and binds its functions; on failure adds a line to tried. viStatusDesc only words a
// status, which our own table does as well, so a library without it still serves.
std::unique_ptr<VisaApi> tryLoad(const std::string& name, std::vector<std::string>& tried) {
    Library library;
    std::string why;
    if (!library.load(name, &why)) {
        tried.push_back(name + ": " + why);
        return nullptr;
    }
    Functions fn;
    const char* missing = nullptr;
    auto need = [&](const char* symbol, auto* slot) {
        if (!missing && !library.bind(symbol, slot)) missing = symbol;
    };
    need("viOpenDefaultRM", &fn.openDefaultRM);
    need("viOpen", &fn.open);
    need("viClose", &fn.close);
    need("viSetAttribute", &fn.setAttribute);
    need("viWrite", &fn.write);
    need("viRead", &fn.read);
    need("viFindRsrc", &fn.findRsrc);
    need("viFindNext", &fn.findNext);
    if (!missing) library.bind("viStatusDesc", &fn.statusDesc);
    if (missing) {
        // Some other library by that name, or a VISA too old for us: do not call into it at all.
        tried.push_back(name + ": has no function " + missing + "; not a usable VISA library");
        return nullptr;
    }
    return std::make_unique<DynamicVisa>(std::move(library), fn, name);
}

}  // namespace

std::vector<std::string> defaultVisaLibraryNames() {
#ifdef _WIN32
#ifdef _WIN64
    return {"visa64.dll", "visa32.dll"};
#else
    return {"visa32.dll"};
#endif
#else
    return {"libvisa.so", "libvisa.so.0", "librsvisa.so", "libiovisa.so", "libktvisa32.so"};
#endif
}

DynamicVisaLoad loadFirstVisaLibrary(const std::vector<std::string>& names) {
    DynamicVisaLoad result;
    for (const std::string& name : names) {
        result.visa = tryLoad(name, result.tried);
        if (result.visa) break;
    }
    return result;
}

DynamicVisaLoad loadVisaLibrary(const std::string& path) {
    // A path without a slash is looked up like any library name, so a bare soname works too.
    if (!path.empty()) return loadFirstVisaLibrary({path});
    return loadFirstVisaLibrary(defaultVisaLibraryNames());
}

}  // namespace ferrowynd::visa
