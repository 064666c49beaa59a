// The programs' version: the one place it is written (CMakeLists.txt reads it for the project and
// the packages).
#pragma once

namespace ferrowynd::core {

inline constexpr const char* kVersion = "0.1.0";

}  // namespace ferrowynd::core
