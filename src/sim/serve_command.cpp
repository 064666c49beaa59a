// Placeholder for the "serve" subcommand until the network server is in.
#include "sim/serve_command.h"

#include <cstdio>

namespace ferrowynd::sim {

int runServe(int, char**) {
    std::fputs("serve is not available yet\n", stderr);
    return 2;
}

}  // namespace ferrowynd::sim
