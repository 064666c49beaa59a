// Starting the windowed program: options, the VISA layer, the first window.
#pragma once

namespace ferrowynd::app {

int runGui(int argc, char** argv);

}  // namespace ferrowynd::app
