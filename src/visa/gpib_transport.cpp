// GPIB links over the system GPIB library: ibdev to open, ibeot before every write so that EOI comes
// with the last byte of a write only when END is wanted, ibrd with the END bit telling how a read ended.
#include "visa/gpib_transport.h"

#include "core/os.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ferrowynd::visa {
namespace {

// ibsta bits and iberr codes of the library.
constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kEdvr = 0;
constexpr int kEcic = 1;
constexpr int kEnol = 2;
constexpr int kEarg = 4;
constexpr int kEabo = 6;
constexpr int kEneb = 7;
// ibeos: terminate reads on the EOS byte, compared in all eight bits.
constexpr int kReos = 0x400;
constexpr int kBin = 0x1000;
// Secondary addresses are given to the library with 0x60 added.
constexpr int kSecondaryOffset = 0x60;
constexpr std::uint16_t kNoAddr = 0xFFFF;
constexpr int kMaxBoards = 16;
constexpr int kMaxListeners = 31 * 32;

ViStatus statusOfError(int iberr, int ibsta) {
    if ((ibsta & kTimo) || iberr == kEabo) return VI_ERROR_TMO;
    switch (iberr) {
        case kEnol: return VI_ERROR_NLISTENERS;
        case kEcic: return VI_ERROR_NSYS_CNTLR;
        case kEarg: return VI_ERROR_INV_PARAMETER;
        default: return VI_ERROR_IO;
    }
}

}  // namespace

struct GpibTransport::Library {
    os::SharedLibrary so;
    int(FERROWYND_LIBRARY_CALL* ibdev)(int, int, int, int, int, int) = nullptr;
    int(FERROWYND_LIBRARY_CALL* ibwrt)(int, const void*, long) = nullptr;
    int(FERROWYND_LIBRARY_CALL* ibrd)(int, void*, long) = nullptr;
    int(FERROWYND_LIBRARY_CALL* ibtmo)(int, int) = nullptr;
    int(FERROWYND_LIBRARY_CALL* ibeot)(int, int) = nullptr;
    int(FERROWYND_LIBRARY_CALL* ibeos)(int, int) = nullptr;
    int(FERROWYND_LIBRARY_CALL* ibonl)(int, int) = nullptr;
    void(FERROWYND_LIBRARY_CALL* findLstn)(int, const std::uint16_t*, std::uint16_t*, int) = nullptr;
    void(FERROWYND_LIBRARY_CALL* sendIfc)(int) = nullptr;
    int(FERROWYND_LIBRARY_CALL* threadIbsta)() = nullptr;
    int(FERROWYND_LIBRARY_CALL* threadIberr)() = nullptr;
    long(FERROWYND_LIBRARY_CALL* threadIbcntl)() = nullptr;
    int* ibsta = nullptr;
    int* iberr = nullptr;
    long* ibcntl = nullptr;
    // Held from a call until its status and count are read. A library with only global status
    // variables shares them with every transport that loaded it (an audit has one per station):
    // those all take turns through one lock of the process.
    std::mutex ownMutex;
    std::mutex* mutex = &ownMutex;

    int status() const { return threadIbsta ? threadIbsta() : *ibsta; }
    int error() const { return threadIberr ? threadIberr() : *iberr; }
    long count() const { return threadIbcntl ? threadIbcntl() : *ibcntl; }
};

namespace {

template <typename F>
bool bindSymbol(const os::SharedLibrary& so, const char* name, F& function, std::string* missing) {
    so.bind(name, &function);
    if (!function && missing) *missing += std::string(missing->empty() ? "" : ", ") + name;
    return function != nullptr;
}

class GpibLink final : public Link {
public:
    GpibLink(std::shared_ptr<GpibTransport::Library> lib, int ud) : lib_(std::move(lib)), ud_(ud) {}
    ~GpibLink() override {
        std::lock_guard lock(*lib_->mutex);
        lib_->ibonl(ud_, 0);
    }

    ViStatus write(std::span<const ViByte> data, const LinkSettings& settings, ViUInt32* written) override {
        *written = 0;
        std::lock_guard lock(*lib_->mutex);
        setTimeout(settings.timeoutMs);
        // EOI is asserted with the last byte of this write only when END is wanted: a message sent in
        // pieces gets EOI once, on its final piece.
        lib_->ibeot(ud_, settings.sendEnd ? 1 : 0);
        if (data.empty()) return VI_SUCCESS;
        const int sta = lib_->ibwrt(ud_, data.data(), static_cast<long>(data.size()));
        *written = static_cast<ViUInt32>(std::clamp<long>(lib_->count(), 0, static_cast<long>(data.size())));
        if (sta & kErr) return statusOfError(lib_->error(), sta);
        return VI_SUCCESS;
    }

    ViStatus read(std::span<ViByte> buf, const LinkSettings& settings, ViUInt32* got) override {
        *got = 0;
        if (buf.empty()) return VI_SUCCESS_MAX_CNT;
        std::lock_guard lock(*lib_->mutex);
        setTimeout(settings.timeoutMs);
        if (lib_->ibeos) lib_->ibeos(ud_, settings.termCharEnabled ? (kReos | kBin | settings.termChar) : 0);
        const int sta = lib_->ibrd(ud_, buf.data(), static_cast<long>(buf.size()));
        const auto n = static_cast<std::size_t>(std::clamp<long>(lib_->count(), 0, static_cast<long>(buf.size())));
        *got = static_cast<ViUInt32>(n);
        if (sta & kErr) return statusOfError(lib_->error(), sta);
        // The library sets END both for EOI and for the EOS byte; the last byte tells them apart.
        if (sta & kEnd) {
            if (settings.termCharEnabled && n > 0 && buf[n - 1] == settings.termChar) return VI_SUCCESS_TERM_CHAR;
            return VI_SUCCESS;
        }
        return n == buf.size() ? VI_SUCCESS_MAX_CNT : VI_ERROR_IO;
    }

private:
    void setTimeout(ViUInt32 timeoutMs) {
        const int code = gpibTimeoutCode(timeoutMs);
        if (code != timeoutCode_) {
            lib_->ibtmo(ud_, code);
            timeoutCode_ = code;
        }
    }

    std::shared_ptr<GpibTransport::Library> lib_;
    int ud_;
    int timeoutCode_ = -1;
};

}  // namespace

int gpibTimeoutCode(ViUInt32 timeoutMs) {
    if (timeoutMs == VI_TMO_INFINITE) return 0;
    // Steps 1..17 in microseconds: 10 us, 30 us, 100 us, ... 1000 s.
    static constexpr std::array<std::uint64_t, 17> kSteps{10,       30,       100,       300,       1000,      3000,
                                                          10000,    30000,    100000,    300000,    1000000,   3000000,
                                                          10000000, 30000000, 100000000, 300000000, 1000000000};
    const std::uint64_t us = std::uint64_t{timeoutMs} * 1000;
    for (std::size_t i = 0; i < kSteps.size(); ++i)
        if (kSteps[i] >= us) return static_cast<int>(i + 1);
    return static_cast<int>(kSteps.size());
}

GpibTransport::GpibTransport(std::string libraryPath) : path_(std::move(libraryPath)) {}
GpibTransport::~GpibTransport() = default;

bool GpibTransport::load() {
    std::lock_guard lock(mutex_);
    if (tried_) return library_ != nullptr;
    tried_ = true;
    const std::string name = path_.empty() ? kSystemGpibLibrary : path_;
    auto lib = std::make_shared<Library>();
    std::string why;
    if (!lib->so.load(name, &why)) {
        loadError_ = name + ": " + why;
        return false;
    }
    std::string missing;
    bool ok = bindSymbol(lib->so, "ibdev", lib->ibdev, &missing);
    ok = bindSymbol(lib->so, "ibwrt", lib->ibwrt, &missing) && ok;
    ok = bindSymbol(lib->so, "ibrd", lib->ibrd, &missing) && ok;
    ok = bindSymbol(lib->so, "ibtmo", lib->ibtmo, &missing) && ok;
    ok = bindSymbol(lib->so, "ibeot", lib->ibeot, &missing) && ok;
    ok = bindSymbol(lib->so, "ibonl", lib->ibonl, &missing) && ok;
    bindSymbol(lib->so, "ibeos", lib->ibeos, nullptr);
    bindSymbol(lib->so, "FindLstn", lib->findLstn, nullptr);
    bindSymbol(lib->so, "SendIFC", lib->sendIfc, nullptr);
    // The per-thread status functions where the library has them, else its global variables.
    if (!bindSymbol(lib->so, "ThreadIbsta", lib->threadIbsta, nullptr))
        ok = bindSymbol(lib->so, "ibsta", lib->ibsta, &missing) && ok;
    if (!bindSymbol(lib->so, "ThreadIberr", lib->threadIberr, nullptr))
        ok = bindSymbol(lib->so, "iberr", lib->iberr, &missing) && ok;
    if (!bindSymbol(lib->so, "ThreadIbcntl", lib->threadIbcntl, nullptr))
        ok = bindSymbol(lib->so, "ibcntl", lib->ibcntl, &missing) && ok;
    if (!ok) {
        loadError_ = name + ": not a GPIB library (missing " + missing + ")";
        return false;
    }
    if (!lib->threadIbsta || !lib->threadIberr || !lib->threadIbcntl) {
        static std::mutex globalStatus;
        lib->mutex = &globalStatus;
    }
    library_ = std::move(lib);
    return true;
}

std::string GpibTransport::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

bool GpibTransport::handles(const ResourceName& name) const { return name.kind == ResourceName::Kind::GpibInstr; }

ViStatus GpibTransport::open(const ResourceName& name, ViUInt32, std::unique_ptr<Link>* link) {
    if (!load()) return VI_ERROR_LIBRARY_NFOUND;
    std::shared_ptr<Library> lib;
    {
        std::lock_guard lock(mutex_);
        lib = library_;
    }
    std::lock_guard lock(*lib->mutex);
    const int sad = name.secondary ? *name.secondary + kSecondaryOffset : 0;
    // Opened with the standard's default time-out of 2 s (T3s); every call sets the session's own.
    const int ud = lib->ibdev(name.board, name.primary, sad, gpibTimeoutCode(2000), 1, 0);
    if (ud < 0) {
        const int error = lib->error();
        return (error == kEdvr || error == kEneb) ? VI_ERROR_RSRC_NFOUND : statusOfError(error, 0);
    }
    *link = std::make_unique<GpibLink>(std::move(lib), ud);
    return VI_SUCCESS;
}

std::string GpibTransport::searchProblem() {
    if (load()) return {};
    return "no GPIB library could be loaded (" + loadError() + ")";
}

std::vector<std::string> GpibTransport::resources() {
    std::vector<std::string> found;
    if (!load()) return found;
    std::shared_ptr<Library> lib;
    {
        std::lock_guard lock(mutex_);
        lib = library_;
    }
    if (!lib->findLstn) return found;
    std::lock_guard lock(*lib->mutex);
    // Address 0 is the board itself; the library tries the secondary addresses of a primary address
    // that does not answer alone.
    std::vector<std::uint16_t> pads;
    for (std::uint16_t pad = 1; pad <= 30; ++pad) pads.push_back(pad);
    pads.push_back(kNoAddr);
    std::vector<std::uint16_t> results(kMaxListeners + 1, kNoAddr);
    for (int board = 0; board < kMaxBoards; ++board) {
        std::fill(results.begin(), results.end(), kNoAddr);
        lib->findLstn(board, pads.data(), results.data(), kMaxListeners);
        if ((lib->status() & kErr) && lib->error() == kEcic && lib->sendIfc) {
            // The board is not in charge of its bus yet: take charge and look again.
            lib->sendIfc(board);
            lib->findLstn(board, pads.data(), results.data(), kMaxListeners);
        }
        if (lib->status() & kErr) continue;  // no such board, or it cannot search its bus
        const long count = std::clamp<long>(lib->count(), 0, kMaxListeners);
        for (long i = 0; i < count && results[static_cast<std::size_t>(i)] != kNoAddr; ++i) {
            const std::uint16_t addr = results[static_cast<std::size_t>(i)];
            const int pad = addr & 0xFF;
            const int sad = addr >> 8;
            if (pad > 30) continue;
            ResourceName name;
            name.board = board;
            name.primary = pad;
            if (sad >= kSecondaryOffset && sad <= kSecondaryOffset + 30) name.secondary = sad - kSecondaryOffset;
            found.push_back(name.canonical());
        }
    }
    return found;
}

std::string GpibTransport::describe() const {
    std::lock_guard lock(mutex_);
    const std::string name = path_.empty() ? kSystemGpibLibrary : path_;
    if (library_) return "GPIB (" + name + ")";
    if (tried_) return "GPIB (unavailable: " + loadError_ + ")";
    return "GPIB (" + name + ")";
}

}  // namespace ferrowynd::visa
