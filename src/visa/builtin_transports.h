// The built-in VISA with every transport of its own: VXI-11, raw socket and GPIB boards.
#pragma once

#include "visa/builtin_visa.h"

#include <memory>
#include <string>

namespace ferrowynd::visa {

// gpibLibraryPath: where the GPIB library is; empty for the system's (libgpib.so.0).
std::unique_ptr<BuiltinVisa> makeBuiltinVisa(const std::string& gpibLibraryPath = "");

}  // namespace ferrowynd::visa
