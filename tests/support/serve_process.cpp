// Starting and stopping `ferrowynd-sim serve`.
#include "support/serve_process.h"

#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

extern char** environ;

namespace ferrowynd::test {

ServeProcess::ServeProcess(const std::string& scenario, const std::string& transcript) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{std::string(FERROWYND_BIN_DIR) + "/ferrowynd-sim",
                                  "serve",
                                  "--scenario",
                                  scenario,
                                  "--port",
                                  "0",
                                  "--no-portmap"};
    if (!transcript.empty()) {
        args.push_back("--transcript");
        args.push_back(transcript);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    pid_ = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[256];
    while (pid_ > 0 && std::fgets(line, sizeof line, in)) {
        const std::string text(line);
        if (text.rfind("core channel port ", 0) == 0) port_ = std::stoi(text.substr(18));
        if (text == "ready\n") break;
    }
    std::fclose(in);
}

int ServeProcess::stop() {
    int status = -1;
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
        ::waitpid(static_cast<pid_t>(pid_), &status, 0);
        pid_ = -1;
    }
    return status;
}

}  // namespace ferrowynd::test

#endif
