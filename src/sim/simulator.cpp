// The mainframes of a scenario and the other instruments it lists, on a virtual bus.
#include "sim/simulator.h"

#include "sim/instrument.h"
#include "visa/resource_name.h"

namespace ferrowynd::sim {

// The Impl owns the scenario and the one transcript; devices are held by shared_ptr so the bus can
// hold them as well.
struct Simulator::Impl {
    Scenario scenario;
    Transcript transcript;
    std::vector<std::shared_ptr<Mainframe>> mainframes;
    std::vector<std::shared_ptr<Instrument>> instruments;
};

// Every device gets a pointer to the Impl's transcript, and the destructor takes these pointers
// back.
Simulator::Simulator(Scenario scenario, std::shared_ptr<WaitPort> wait) : impl_(std::make_unique<Impl>()) {
    impl_->scenario = std::move(scenario);
    const double scale = impl_->scenario.timeScale;
    for (const auto& m : impl_->scenario.mainframes)
        impl_->mainframes.push_back(std::make_shared<Mainframe>(m, wait, scale, &impl_->transcript));
    // Each instrument entry is copied so that its address can be made canonical before it is moved
    // into the Instrument; the stored scenario keeps the spelling it was given, and mainframe
    // addresses are not changed here.
    for (auto i : impl_->scenario.instruments) {
        i.address = visa::canonicalResourceName(i.address);
        impl_->instruments.push_back(std::make_shared<Instrument>(std::move(i), wait, scale, &impl_->transcript));
    }
}

// The bus may outlive the simulator: its devices then stop recording into the transcript that goes.
Simulator::~Simulator() {
    for (const auto& m : impl_->mainframes) m->setTranscript(nullptr);
    for (const auto& i : impl_->instruments) i->setTranscript(nullptr);
}

void Simulator::attachTo(visa::VirtualBus& bus) {
    // Each device is attached under the address it reports.
    for (const auto& m : impl_->mainframes) bus.attach(m->address(), m);
    for (const auto& i : impl_->instruments) bus.attach(i->address(), i);
}

std::size_t Simulator::mainframeCount() const { return impl_->mainframes.size(); }

// at() throws std::out_of_range when index is not below mainframeCount().
Mainframe& Simulator::mainframe(std::size_t index) { return *impl_->mainframes.at(index); }

// The query is made canonical and compared with each mainframe's address; the other instruments
// are not searched, and nullptr means no mainframe matched.
Mainframe* Simulator::findMainframe(const std::string& address) {
    std::string name = visa::canonicalResourceName(address);
    for (const auto& m : impl_->mainframes)
        if (m->address() == name) return m.get();
    return nullptr;
}

Transcript& Simulator::transcript() { return impl_->transcript; }

const Scenario& Simulator::scenario() const { return impl_->scenario; }

// The bus is made first and the simulator is attached to it at once, so the caller gets both
// already wired together.
SimulatedBus makeSimulatedBus(Scenario scenario, std::shared_ptr<WaitPort> wait) {
    SimulatedBus s;
    s.bus = std::make_shared<visa::VirtualBus>();
    s.simulator = std::make_shared<Simulator>(std::move(scenario), std::move(wait));
    s.simulator->attachTo(*s.bus);
    return s;
}

}  // namespace ferrowynd::sim
