// Form1's load.
#include "core/main_load.h"

namespace ferrowynd::core {

void loadMainWindow(ProgramState& state, ui::MainModel& main) {
    state.loadDefaults();
    // Index 0 is "Non-volatile RAM", the first of the lines MainModel's constructor gives
    // location.
    main.location.select(0);
    // Each setEnabled emits changed, so any connected view repaints its usage box at once.
    main.ramUsed.setEnabled(false);
    main.flashUsed.setEnabled(false);
}

}  // namespace ferrowynd::core
