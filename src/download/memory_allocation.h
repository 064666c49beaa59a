// Creating the driver memory for a whole download, in Flash ROM or in non-volatile RAM.
#pragma once

#include "core/context.h"

#include <cstdint>
#include <functional>

namespace ferrowynd::download {

inline constexpr int kMaxDrivers = 64;

// A size rounded up to the next multiple of 4, as the module allots driver memory.
constexpr std::int64_t roundUpTo4(std::int64_t size) { return size % 4 == 0 ? size : size + 4 - size % 4; }

// The "Only 64 drivers may be downloaded" box.
void reportTooManyDrivers(core::Context& ctx, int fileCount);

// totalSize: the image sizes of all listed files, each rounded up to a multiple of 4. Held in 64
// bits: 64 images below 2^31 each can add up past what 32 bits hold.
// beforeChange, when given, runs right before the first command that changes the module's driver
// memory (the download records itself then).
bool allocateDriverMemory(core::Context& ctx, std::int64_t totalSize, int fileCount,
                          const std::function<void()>& beforeChange = {});

// The memory checks of allocateDriverMemory, made with queries only, nothing created: against the RAM
// the module can give, or the whole Flash ROM (a Flash download erases its drivers first). False after
// the box the download would show; available: what the module has.
bool driverMemoryFits(core::Context& ctx, std::int64_t totalSize, bool flash, std::int64_t& available);

}  // namespace ferrowynd::download
