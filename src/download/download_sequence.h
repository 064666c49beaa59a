// "Perform Download": the whole download as one operation.
#pragma once

#include "app/context.h"

namespace ferrowynd::download {

// downloadDriver Click.
void downloadDriverClick(app::Context& ctx);

}  // namespace ferrowynd::download
