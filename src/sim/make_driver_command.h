// The "make-driver" subcommand of ferrowynd-sim: writes a well-formed driver file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ferrowynd::sim {

// args: the options after "make-driver":
//   --name NAME --instrument INST --revision REV --size N [--store ram|flash] -o FILE
// Returns the exit code: 0 written, 2 bad arguments (said on err), 1 the file could not be written.
int runMakeDriver(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

inline constexpr const char* kMakeDriverUsage =
    "usage: ferrowynd-sim make-driver --name NAME --instrument INST --revision REV --size N\n"
    "                                 [--store ram|flash] -o FILE\n"
    "  Writes a driver file: the load command (DIAG:DRIV:LOAD for RAM, DIAG:DRIV:LOAD:FLASH for\n"
    "  Flash ROM), a definite-length block holding an image of N bytes that carries the name,\n"
    "  instrument and revision, and one final byte.\n";

}  // namespace ferrowynd::sim
