// An end-to-end rig: program state, window models, fake ports and the built-in VISA layer over a
// virtual bus that holds either the simulated mainframes of a scenario or one scripted device.
#pragma once

#include "core/context.h"
#include "sim/simulator.h"
#include "support/fake_ports.h"
#include "support/fake_wait.h"
#include "support/scripted_device.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes bytes to name inside the folder (sub-folders made as needed); returns the full path.
    std::string write(const std::string& name, std::string_view bytes) const;

private:
    std::string path_;
};

// Cross-reference text in the record layout of dnames.txt.
// An entry: the model code right-aligned in 6 columns, ";", the name and description in columns 8 to
// 40, ";", file name, ";", revision, ";", size.
std::string xrefEntry(long long modelCode, std::string_view nameAndDescription, std::string_view fileName,
                      std::string_view revision, std::string_view size);
// A record of 71 bytes: the text filled with "=" to 69 characters, then CR LF.
std::string xrefRecord(std::string_view text);
// A whole file: a header record, one record per text (entries or comments) and a terminator record.
std::string xrefFile(const std::vector<std::string>& texts);

// Writes the built-in scenario to path with the first occurrence of from replaced by to (a test
// failure when from is not there); returns path.
std::string writeScenarioWith(const std::string& path, const std::string& from, const std::string& to);

struct SimFixture {
    // The simulated mainframes of a scenario (YAML text) on the bus.
    static std::unique_ptr<SimFixture> withScenario(const std::string& scenarioYaml);
    // The built-in default scenario.
    static std::unique_ptr<SimFixture> withDefaultScenario();
    // One scripted device at address (the command module's default address unless given).
    static std::unique_ptr<SimFixture> withScriptedDevice(const std::string& address = "GPIB0::9::0::INSTR");

    SimFixture(const SimFixture&) = delete;
    SimFixture& operator=(const SimFixture&) = delete;

    core::ProgramState state;
    FakePorts fake;
    ui::MainModel main;
    ui::ProgressModel progress;
    visa::BuiltinVisa visa;
    std::shared_ptr<visa::VirtualBus> bus;
    std::shared_ptr<sim::Simulator> simulator;  // with a scenario
    // The simulator's time: the fake clock, moved on by the module's waits (time-outs), never sleeping.
    std::shared_ptr<FakeWait> wait;
    std::shared_ptr<ScriptedDevice> device;  // with a scripted device
    // As after the main window's load; programDir starts as the examples folder (which holds dnames.txt),
    // InstAddr as "GPIB0::9::0".
    core::Context ctx;

    // The whole messages the module received (writes joined up to the one with END), in order.
    std::vector<std::string> messages() const;
    // Sessions to the simulated modules that the transcript shows opened and not closed.
    int sessionsLeftOpen() const;
    // The boxes shown so far, as "title|text" (for a compact assertion of several boxes).
    std::vector<std::string> boxes() const;
    // Opens a session as the address window would; asserts success.
    void openSession();

private:
    SimFixture();
};

}  // namespace ferrowynd::test
