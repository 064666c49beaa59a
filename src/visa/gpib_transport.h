// GPIB boards through the system's GPIB library (soname libgpib.so.0), loaded at run time when present.
#pragma once

#include "visa/link.h"

#include <memory>
#include <mutex>
#include <string>

namespace ferrowynd::visa {

#ifdef _WIN32
inline constexpr const char* kSystemGpibLibrary = "gpib-32.dll";
#else
inline constexpr const char* kSystemGpibLibrary = "libgpib.so.0";
#endif

class GpibTransport final : public Transport {
public:
    // libraryPath: where to load the library from; empty for the system's, by its soname.
    explicit GpibTransport(std::string libraryPath = "");
    ~GpibTransport() override;

    bool handles(const ResourceName& name) const override;
    ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>* link) override;
    // The listeners on every board the library knows, found with FindLstn.
    std::vector<std::string> resources() override;
    std::string searchProblem() override;
    std::string describe() const override;

    // Loads the library now (it is otherwise loaded on first use); false when it cannot be loaded.
    bool load();
    // Why the library could not be loaded; empty when it was.
    std::string loadError() const;

    struct Library;

private:
    std::string path_;
    mutable std::mutex mutex_;
    std::shared_ptr<Library> library_;  // shared with the links, so the library outlives them
    std::string loadError_;
    bool tried_ = false;
};

// The time-out code of the GPIB library for a VISA time-out in milliseconds: the shortest of its steps
// (10 us, 30 us, 100 us, ... 1000 s) that is at least that long; 0 (none) for VI_TMO_INFINITE.
int gpibTimeoutCode(ViUInt32 timeoutMs);

}  // namespace ferrowynd::visa
