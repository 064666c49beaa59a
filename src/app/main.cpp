// Ferrowynd: keeps the instrument drivers of a VXI command module.
#include "app/startup.h"

int main(int argc, char** argv) { return ferrowynd::app::runGui(argc, argv); }
