// "Get Driver Status": the survey of the instruments in the mainframe.
#pragma once

#include "app/context.h"

namespace ferrowynd::status {

// DetectDriv Click.
void detectDrivClick(app::Context& ctx);

}  // namespace ferrowynd::status
