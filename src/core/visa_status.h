// The one place that turns a VISA status into words.
#pragma once

#include "core/visa_types.h"

#include <string>

namespace ferrowynd::visa {

// The standard's description of a status; an empty string for a status we do not know.
std::string statusDescription(ViStatus status);
// Writes the description into desc (room for VI_FIND_BUFLEN characters, NUL-terminated).
// Returns VI_SUCCESS, or VI_WARN_UNKNOWN_STATUS with a generic text for a status we do not know.
ViStatus statusDescInto(ViStatus status, ViChar* desc);

}  // namespace ferrowynd::visa
