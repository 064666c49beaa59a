// An installed VISA library, loaded at run time.
#pragma once

#include "core/visa_api.h"

#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::visa {

struct DynamicVisaLoad {
    std::unique_ptr<VisaApi> visa;   // null when nothing could be loaded
    std::vector<std::string> tried;  // each name tried, with why it failed
};

// The usual library names of VISA implementations on this platform, most likely first.
std::vector<std::string> defaultVisaLibraryNames();
// Loads the library at path (or, when path is empty, the first of the default names that loads).
DynamicVisaLoad loadVisaLibrary(const std::string& path);
// Tries each name in order and keeps the first library that loads with all the functions we call.
DynamicVisaLoad loadFirstVisaLibrary(const std::vector<std::string>& names);

}  // namespace ferrowynd::visa
