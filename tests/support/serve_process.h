// `ferrowynd-sim serve` as a child process on a free loopback port, for tests over VXI-11.
#pragma once

#include <string>

namespace ferrowynd::test {

class ServeProcess {
public:
    // transcript: a file for the server's transcript; empty for none. Waits until the server is ready.
    ServeProcess(const std::string& scenario, const std::string& transcript = {});
    ~ServeProcess() { stop(); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    // Ends the server (SIGTERM) and returns its wait status; -1 when it was not running.
    int stop();
    // The core channel's port; 0 when the server did not start.
    int port() const { return port_; }
    // The VISA address of the mainframe the server's scenario puts at GPIB address 9.
    std::string address() const { return "TCPIP0::127.0.0.1," + std::to_string(port_) + "::inst0::INSTR"; }

private:
    long pid_ = -1;
    int port_ = 0;
};

}  // namespace ferrowynd::test
