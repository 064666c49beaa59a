// The simulated mainframes of a scenario, put on a virtual bus, with one transcript of all traffic.
#pragma once

#include "sim/mainframe.h"
#include "sim/scenario.h"
#include "sim/transcript.h"
#include "sim/wait_port.h"
#include "visa/virtual_bus.h"

#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::sim {

class Simulator {
public:
    // wait: the simulator's clock and waits (the programs pass a RealWait; tests a fake that never
    // sleeps).
    Simulator(Scenario scenario, std::shared_ptr<WaitPort> wait);
    ~Simulator();

    // Attaches every mainframe (and every listed non-module resource) to the bus.
    void attachTo(visa::VirtualBus& bus);

    std::size_t mainframeCount() const;
    Mainframe& mainframe(std::size_t index);
    Mainframe* findMainframe(const std::string& address);  // any spelling of the resource name

    Transcript& transcript();
    const Scenario& scenario() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A bus with the simulator of a scenario on it: what --simulate and the tests use.
struct SimulatedBus {
    std::shared_ptr<visa::VirtualBus> bus;
    std::shared_ptr<Simulator> simulator;
};
SimulatedBus makeSimulatedBus(Scenario scenario, std::shared_ptr<WaitPort> wait);

}  // namespace ferrowynd::sim
