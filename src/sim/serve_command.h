// The "serve" subcommand of ferrowynd-sim: the scenario's mainframes served to network clients.
#pragma once

namespace ferrowynd::sim {

// argv[0] is the subcommand's name ("serve"); its options follow. Returns the process exit code.
int runServe(int argc, char** argv);

}  // namespace ferrowynd::sim
