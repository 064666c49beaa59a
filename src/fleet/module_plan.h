// What the fleet works out from a survey of a module: the download list that brings it up to date, the
// judgement of an expected drivers folder, and, after a download, whether the module holds what was sent.
#pragma once

#include "core/context.h"
#include "fleet/plan.h"
#include "fleet/station.h"

#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::fleet {

struct ModulePlan {
    std::optional<Plan> plan;        // none when the module or the folder could not be read
    std::vector<std::string> notes;  // files in the folder that are no driver files, and why
    std::string error;
};

// Surveys the module (at the main window's address), reads dnames.txt and the driver files in folder, and plans
// a download into the store. Writes nothing to the module.
ModulePlan planForModule(core::Context& ctx, const std::string& folder, core::DriverStore to);

// Judges the instrument rows of a survey against the driver files in folder: a loaded driver the
// folder has newer, and a driver the folder has no file of. Reads only the folder.
FolderCheck checkAgainstFolder(const std::vector<status::RowValues>& rows, const std::string& folder);

// Surveys the module again after a download and compares its driver list with the images sent: each
// must be listed in the store at its revision, and after a RAM download the RAM made for drivers must
// be their sizes' sum. Empty when it holds what was sent, else one line per difference.
std::vector<std::string> verifyDownload(core::Context& ctx, const std::vector<DriverImage>& sent, core::DriverStore to);

}  // namespace ferrowynd::fleet
