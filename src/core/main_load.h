// Form1's load without a window: the state the windows, the console and the tests all start from.
#pragma once

#include "core/models.h"
#include "core/program_state.h"

namespace ferrowynd::core {

// Form1 Load: the program state's defaults, the destination "Non-volatile RAM", and the two usage
// boxes disabled.
void loadMainWindow(ProgramState& state, ui::MainModel& main);

}  // namespace ferrowynd::core
