// Scenario files: mainframes, devices, drivers, memory, fixed replies and faults (YAML).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::sim {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;  // "file:line: key: what is wrong"
};

struct DeviceConfig {
    int laddr = 0;
    int slot = 0;
    int manufacturer = 4095;
    long long model = 0;
    std::string deviceClass = "REG";  // REG, EXT, MSG, ...
    std::string space;                // A16 (A24 for EXT) when empty
    std::optional<long long> base;
    std::optional<long long> size;
    std::string state = "READY";
    std::optional<std::string> configError;  // state becomes "CNFG ERROR: " + this
    std::optional<std::string> dlis;         // the whole reply, as written
};

struct DriverConfig {
    std::string name;
    std::string instrument;
    std::string revision;
    long long size = 0;
    std::optional<std::string> location;  // replaces the location word in the list
    std::optional<std::string> raw;       // the whole entry text
};

struct MemoryConfig {
    long long flashSize = 2097152;
    long long flashRoom = 8;
    long long dramMax = 524288;
    long long dramMaxDrivers = 64;
    long long dramSize = 65536;
    long long nram = 0;
    long long rdisk = 0;
};

enum class FaultKind { Timeout, Garbage, Truncate, Error, Drop, Deaf };

// The word a scenario file gives for a kind: "timeout", "garbage", ...
std::string_view faultKindName(FaultKind kind);

struct FaultConfig {
    std::optional<std::string> on;   // a command (trailing line feed ignored)
    bool header = false;             // match any command with the header of `on`
    std::optional<long long> write;  // the n-th write, from 1
    long long nth = 1;
    long long times = 1;  // 0 = every one from nth on
    FaultKind kind = FaultKind::Timeout;
    std::string reply;   // garbage
    long long keep = 0;  // truncate, drop
    double seconds = 0;  // deaf
};

// The fixed replies to one command: successive replies, then the model's own answers; or, given as a
// single reply rather than a list, that reply every time. nullopt is a time-out.
struct FixedReplies {
    std::vector<std::optional<std::string>> replies;
    bool everyTime = false;
};

struct MainframeConfig {
    std::string address = "GPIB0::9::0::INSTR";
    std::string idn = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00";
    bool switchLoad = false;
    double restartSeconds = 5;
    int replyDelayMs = 0;  // real time each read waits, as a module at the far end of a wire would
    MemoryConfig memory;
    std::vector<DeviceConfig> devices;
    std::vector<DriverConfig> ram, rom, flash;
    // Fixed replies by exact command text (without its trailing line feed).
    std::map<std::string, FixedReplies> replies;
    std::vector<FaultConfig> faults;
    // Drivers whose images the module takes without a complaint and then does not store: a module that
    // did not take a download, for checks made after one.
    std::vector<std::string> loseDrivers;
};

// A resource on the bus that is not a command module (answers "*IDN?" only).
struct InstrumentConfig {
    std::string address;
    std::string idn;
};

struct Scenario {
    std::vector<MainframeConfig> mainframes;
    std::vector<InstrumentConfig> instruments;
    // How much of its length every real wait of the simulator takes (a caller's time-out, a reply
    // delay): 1 is real time, 0.01 a hundredth for demos.
    double timeScale = 1.0;
};

Scenario parseScenario(const std::string& yamlText, const std::string& fileName = "<scenario>");
Scenario loadScenarioFile(const std::string& path);  // throws ScenarioError, also when unreadable
// The built-in scenario; the same text as examples/scenarios/default.yaml.
Scenario defaultScenario();
const std::string& defaultScenarioText();

}  // namespace ferrowynd::sim
