// Running ferrowynd-cli's commands in-process, on a fake clock: restart waits and the simulated module's
// time-outs pass without sleeping.
#pragma once

#include "cli/cli_commands.h"
#include "support/fake_ports.h"
#include "support/fake_wait.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ferrowynd::test {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// terminal: standard input and standard error are terminals. simulatorTime: the simulated module's clock
// and waits; unless given, a fake on the fake clock that never sleeps.
inline CliRun runCli(const std::vector<std::string>& args, const std::string& input = "", bool terminal = false,
                     std::shared_ptr<sim::WaitPort> simulatorTime = nullptr) {
    std::ostringstream out, err;
    std::istringstream in(input);
    FakeClock clock;
    FakePump pump(clock);
    cli::CliEnv env{out,
                    err,
                    in,
                    terminal,
                    terminal,
                    clock,
                    pump,
                    [&clock] { return clock.now; },
                    simulatorTime ? simulatorTime : std::make_shared<FakeWait>([&clock] { return clock.now; }),
                    FERROWYND_BIN_DIR,
                    false,
                    {}};
    CliRun r;
    r.status = cli::runCli(args, env);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) result.push_back(l);
    return result;
}

}  // namespace ferrowynd::test
