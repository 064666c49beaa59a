// What the console works out from a survey of the module: the download list that brings it up to date,
// and, after a download, whether the module holds what was sent.
#pragma once

#include "cli/audit_report.h"
#include "cli/cli_session.h"
#include "download/plan.h"

#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::cli {

struct ModulePlan {
    std::optional<download::Plan> plan;  // none when the module or the folder could not be read
    std::vector<std::string> notes;      // files in the folder that are no driver files, and why
    std::string error;
};

// Surveys the module (the session's address), reads dnames.txt and the driver files in folder, and plans
// a download into the store. Writes nothing to the module.
ModulePlan planForModule(Session& s, const std::string& folder, core::DriverStore to);

// Judges the instrument rows of a survey against the driver files in folder: a loaded driver the
// folder has newer, and a driver the folder has no file of. Reads only the folder.
FolderCheck checkAgainstFolder(const std::vector<status::RowValues>& rows, const std::string& folder);

// Surveys the module again after a download and compares its driver list with the images sent: each
// must be listed in the store at its revision, and after a RAM download the RAM made for drivers must
// be their sizes' sum. Empty when it holds what was sent, else one line per difference.
std::vector<std::string> verifyDownload(Session& s, const std::vector<download::DriverImage>& sent,
                                        core::DriverStore to);

}  // namespace ferrowynd::cli
