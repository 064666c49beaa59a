// "Perform Download": the whole download as one operation.
#pragma once

#include "core/context.h"

namespace ferrowynd::download {

// downloadDriver Click.
void downloadDriverClick(core::Context& ctx);

}  // namespace ferrowynd::download
