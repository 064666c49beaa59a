// Fuzz target: scenario files of the simulator, which users write by hand. A text either loads or is
// refused with "file:line: key: message" (and nothing else is thrown); a loaded scenario builds its
// simulated mainframes, which answer the survey's questions.
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "support/fuzz_rig.h"

#include <cctype>

namespace {

using namespace ferrowynd;

bool refusalWellFormed(std::string_view what) {
    constexpr std::string_view kFile = "fuzz.yaml:";
    if (what.substr(0, kFile.size()) != kFile) return false;
    what.remove_prefix(kFile.size());
    std::size_t digits = 0;
    while (digits < what.size() && std::isdigit(static_cast<unsigned char>(what[digits]))) ++digits;
    if (digits == 0 || what.substr(digits, 2) != ": ") return false;
    what.remove_prefix(digits + 2);
    // The key may itself hold ": " (an unknown key is quoted as written); the message follows the last.
    const std::size_t sep = what.find(": ");
    return sep != std::string_view::npos && sep > 0 && sep + 2 < what.size();
}

void ask(visa::VirtualDevice& module, const std::string& command) {
    const visa::LinkSettings settings;
    module.write(command + "\n", settings);
    module.read(1054, settings);
}

// Time that moves on by half a second at each look and by each wait, and never sleeps.
class SteppingWait final : public sim::WaitPort {
public:
    double now() override { return now_ += 0.5; }
    bool waitFor(double seconds, visa::AbortSignal*) override {
        now_ += seconds;
        return true;
    }

private:
    double now_ = 0.0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Scenario scenario;
    try {
        scenario = sim::parseScenario(text, "fuzz.yaml");
    } catch (const sim::ScenarioError& e) {
        if (!refusalWellFormed(e.what())) {
            std::fprintf(stderr, "refusal: %s\n", e.what());
            fuzz::fail("a refused scenario says file:line: key: message");
        }
        return 0;
    }
    fuzz::check(!scenario.mainframes.empty(), "a loaded scenario has a mainframe");
    sim::Simulator simulator(scenario, std::make_shared<SteppingWait>());
    for (std::size_t i = 0; i < simulator.mainframeCount(); ++i) {
        sim::Mainframe& m = simulator.mainframe(i);
        m.connect();
        for (const char* c : {"*IDN?", "DIAG:DRIV:LIST?", "VXI:CONF:DNUM?", "VXI:CONF:DLAD?", "diag:from:ava?",
                              "diag:dram:cre?", "diag:nram:cre?"})
            ask(m, c);
        for (const sim::DeviceConfig& d : scenario.mainframes[i].devices)
            ask(m, "VXI:CONF:DLIS? " + std::to_string(d.laddr));
    }
    return 0;
}
