// The simulator's server as a child process.
#include "support/serve_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace ferrowynd::test {

// The child's standard output goes into a pipe. The constructor blocks on it until the server
// prints "ready" or closes its output, and it takes the port from the "core channel port " line.
ServeProcess::ServeProcess(const std::string& scenarioPath, const std::vector<std::string>& extra) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Port 0 lets the server pick a free port, which it then reports on its output.
    std::vector<std::string> args{std::string(FERROWYND_BIN_DIR) + "/ferrowynd-sim",
                                  "serve",
                                  "--scenario",
                                  scenarioPath,
                                  "--port",
                                  "0",
                                  "--no-portmap"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // When the spawn fails, pid_ is -1 and the read loop below is skipped.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[256];
    while (pid_ > 0 && std::fgets(line, sizeof line, in)) {
        const std::string text(line);
        // "core channel port " is 18 characters long; stoi reads the digits after it and stops at
        // the newline.
        if (text.rfind("core channel port ", 0) == 0) port_ = std::stoi(text.substr(18));
        if (text == "ready\n") break;
    }
    std::fclose(in);
}

ServeProcess::~ServeProcess() { stop(); }

// SIGTERM followed by waitpid reaps the child. Resetting pid_ makes later calls, including the
// destructor's, return -1.
int ServeProcess::stop() {
    int status = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return status;
}

std::string ServeProcess::resource(const std::string& device) const {
    return "TCPIP0::127.0.0.1," + std::to_string(port_) + "::" + device + "::INSTR";
}

}  // namespace ferrowynd::test
