// The driver files in a folder, as a plan sees them: each file's image fields and the store its load
// command is for.
#pragma once

#include "fleet/plan.h"

#include <string>
#include <vector>

namespace ferrowynd::fleet {

struct DriverFolder {
    std::vector<DriverImage> images;    // in file-name order
    std::vector<std::string> problems;  // "path: why" for each *.du file that is not a driver file
    std::string error;                  // the folder itself cannot be read
};

// The image one driver file carries; false, with the problem in words, when it carries none.
bool readDriverImage(const std::string& path, DriverImage& image, std::string& problem);

// Every *.du file (any letter case) directly in folder, read as it streams, never held whole.
DriverFolder scanDriverFolder(const std::string& folder);

}  // namespace ferrowynd::fleet
