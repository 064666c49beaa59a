// What every operation works on: the program state, the VISA layer, the ports and the window models.
#pragma once

#include "core/models.h"
#include "core/ports.h"
#include "core/program_state.h"
#include "core/visa_api.h"

#include <string>

namespace ferrowynd::core {

struct Context {
    ProgramState& state;
    visa::VisaApi& visa;
    ui::Ports ports;
    ui::MainModel& main;
    ui::ProgressModel& progress;
    std::string programDir;  // the folder of the executable; dnames.txt is looked up there
};

}  // namespace ferrowynd::core
