// `ferrowynd-sim serve` as a child process on a free loopback port, without a portmapper; stopped
// (SIGTERM) when this goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ferrowynd::test {

class ServeProcess {
public:
    // extra: more options of serve (e.g. --transcript FILE).
    explicit ServeProcess(const std::string& scenarioPath, const std::vector<std::string>& extra = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The wait status of the process; -1 when it was not running.
    int stop();
    // The core channel's port; 0 when the server did not start.
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "TCPIP0::127.0.0.1,PORT::DEVICE::INSTR".
    std::string resource(const std::string& device) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace ferrowynd::test
