// The download list that brings a module up to date: worked out from what the module runs, what its
// instruments need and the driver files at hand, before anything is written to the module.
#pragma once

#include "core/driver_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::fleet {

// A driver file at hand, as its image names it.
struct DriverImage {
    std::string path;
    std::string name;  // e.g. QSW11
    std::string instrument;
    std::string revision;  // e.g. A.02.01
    std::uint32_t size = 0;
    core::DriverStore store = core::DriverStore::Ram;  // the store its load command is for
};

// An entry of the module's driver list.
struct LoadedDriver {
    std::string name;
    std::string instrument;
    std::string revision;
    std::string location;  // "RAM", "ROM" or "FLASH"
};

// An instrument the survey found, and the driver the cross-reference names for it (empty when the
// cross-reference does not know the instrument).
struct PresentInstrument {
    std::string label;  // how the plan names it, e.g. "laddr 16 Q6405A"
    std::string driver;
};

struct PlanInput {
    core::DriverStore to = core::DriverStore::Ram;
    std::vector<PresentInstrument> instruments;
    std::vector<LoadedDriver> loaded;
    std::vector<DriverImage> available;
    std::int64_t capacity = -1;  // bytes the store can hold; -1 when unknown
};

struct PlanStep {
    enum class Action { Keep, Replace, Add } action = Action::Add;
    DriverImage image;
    std::string loadedRevision;  // for Keep and Replace
    std::string why;
};

struct Plan {
    std::vector<PlanStep> steps;  // the download list, in this order
    std::vector<LoadedDriver> erased;
    std::vector<std::string> erasedWhy;
    std::vector<std::string> withoutDriver;  // "label: why"
    std::int64_t memoryNeeded = 0;           // each image rounded up to 4 bytes, as the download counts
    std::int64_t capacity = -1;
    bool fits() const;
};

// Revisions as the module compares them: "A.01.02" is 1.02; a text without a number is 0.
double revisionValue(const std::string& revision);

// The newest image of a driver (name in any letter case) among images, for store or for either.
const DriverImage* newestImage(const std::vector<DriverImage>& images, const std::string& name,
                               std::optional<core::DriverStore> store = std::nullopt);

Plan makePlan(const PlanInput& input);
// The plan in words, a line each, for the console.
std::string describePlan(const Plan& plan, core::DriverStore to);

}  // namespace ferrowynd::fleet
