// Ferrowynd: keeps the instrument drivers of a VXI command module.
#include "gui/program.h"

int main(int argc, char** argv) { return ferrowynd::gui::runGui(argc, argv); }
