// What every operation works on: the program state, the VISA layer, the ports and the window models.
#pragma once

#include "app/program_state.h"
#include "ui/models.h"
#include "ui/ports.h"
#include "visa/visa_api.h"

#include <string>

namespace ferrowynd::app {

struct Context {
    ProgramState& state;
    visa::VisaApi& visa;
    ui::Ports ports;
    ui::MainModel& main;
    ui::ProgressModel& progress;
    std::string programDir;  // the folder of the executable; dnames.txt is looked up there
};

}  // namespace ferrowynd::app
