// The end-to-end rig.
#include "support/sim_fixture.h"

#include "core/main_load.h"
#include "core/os.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace ferrowynd::test {

namespace fs = std::filesystem;

// A new folder of this process's own: create_directory says false for one that already exists.
ScratchDir::ScratchDir() {
    // The process id, a shared counter and a random number keep names apart across threads and
    // processes; after 100 failed tries the constructor throws.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::temp_directory_path() / ("ferrowynd-test-" + std::to_string(os::processId()) + "-" +
                                                        std::to_string(counter++) + "-" + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

// The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
// left behind.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A name such as "a/b/c.txt" gets its sub-folders made first. A failed open or write throws.
std::string ScratchDir::write(const std::string& name, std::string_view bytes) const {
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string xrefEntry(long long modelCode, std::string_view nameAndDescription, std::string_view fileName,
                      std::string_view revision, std::string_view size) {
    // Model code 42 becomes four spaces and "42". A code longer than six digits is not cut and
    // pushes the later columns right.
    std::string code = std::to_string(modelCode);
    std::string e(code.size() < 6 ? 6 - code.size() : 0, ' ');
    e += code;
    e += ';';
    std::string name(nameAndDescription);
    // Longer names are cut to 33 characters, and shorter ones are padded with spaces.
    name.resize(33, ' ');
    e += name;
    e += ';';
    e += fileName;
    e += ';';
    e += revision;
    e += ';';
    e += size;
    return e;
}

std::string xrefRecord(std::string_view text) {
    std::string r(text);
    // A text of 69 characters or more is not cut, so its record is longer than 71 bytes.
    if (r.size() < 69) r.append(69 - r.size(), '=');
    r += "\r\n";
    return r;
}

std::string xrefFile(const std::vector<std::string>& texts) {
    // The header text comes first and the "12345678" record comes last, with the caller's texts
    // between them in order.
    std::string f = xrefRecord(" Code ;Instrument name and description      ;Driver file;Rev;Size");
    for (const std::string& t : texts) f += xrefRecord(t);
    f += xrefRecord("12345678");
    return f;
}

std::string writeScenarioWith(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = sim::defaultScenarioText();
    // Only the first occurrence is replaced. When from is missing, the unchanged scenario is still
    // written and path is returned.
    const auto at = text.find(from);
    if (at == std::string::npos)
        ADD_FAILURE() << from << " is not in the built-in scenario";
    else
        text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The default bus lets withScriptedDevice attach at once, and withScenario replaces it. ctx takes
// the members passed to it, so it must stay declared after state, visa, fake, main and progress.
SimFixture::SimFixture()
    : bus(std::make_shared<visa::VirtualBus>()), ctx{state, visa, fake.ports(), main, progress, FERROWYND_EXAMPLES} {
    // Every operation of the program runs after the main window's load.
    core::loadMainWindow(state, main);
    // Set after the load, so this address overrides whatever the load put there.
    main.instAddr.text = "GPIB0::9::0";
}

std::unique_ptr<SimFixture> SimFixture::withScenario(const std::string& scenarioYaml) {
    std::unique_ptr<SimFixture> f(new SimFixture());
    FakeClock* clock = &f->fake.clock;
    // The lambda holds a pointer into the fixture. This holds while the fixture lives, because it
    // stays on the heap behind unique_ptr and cannot be copied.
    f->wait = std::make_shared<FakeWait>([clock] { return clock->now; });
    sim::SimulatedBus sb = sim::makeSimulatedBus(sim::parseScenario(scenarioYaml), f->wait);
    // The simulated bus replaces the default one before it is added as the transport.
    f->bus = sb.bus;
    f->simulator = sb.simulator;
    f->visa.addTransport(f->bus);
    return f;
}

std::unique_ptr<SimFixture> SimFixture::withDefaultScenario() { return withScenario(sim::defaultScenarioText()); }

// simulator stays null here, so sessionsLeftOpen works only on fixtures made with a scenario.
std::unique_ptr<SimFixture> SimFixture::withScriptedDevice(const std::string& address) {
    std::unique_ptr<SimFixture> f(new SimFixture());
    f->device = std::make_shared<ScriptedDevice>();
    f->bus->attach(address, f->device);
    f->visa.addTransport(f->bus);
    return f;
}

std::vector<std::string> SimFixture::messages() const {
    // With a scenario, transcript writes are joined until one with END. Bytes after the last END
    // are not returned.
    if (device) return device->messages;
    std::vector<std::string> out;
    std::string partial;
    for (const sim::TranscriptEntry& e : simulator->transcript().entries()) {
        if (e.dir != sim::TranscriptEntry::Dir::Write) continue;
        partial += e.data;
        if (e.end) {
            out.push_back(partial);
            partial.clear();
        }
    }
    return out;
}

int SimFixture::sessionsLeftOpen() const {
    int open = 0;
    // Each Open counts up and each Close counts down, so unmatched closes can make the result
    // negative.
    for (const sim::TranscriptEntry& e : simulator->transcript().entries()) {
        if (e.dir == sim::TranscriptEntry::Dir::Open) ++open;
        if (e.dir == sim::TranscriptEntry::Dir::Close) --open;
    }
    return open;
}

std::vector<std::string> SimFixture::boxes() const {
    std::vector<std::string> out;
    for (const Box& b : fake.box.shown) out.push_back(b.title + "|" + b.text);
    return out;
}

// ASSERT_TRUE here returns only from openSession on failure; the calling test keeps running unless
// it checks for a fatal failure.
void SimFixture::openSession() { ASSERT_TRUE(session::openInstr(ctx)); }

}  // namespace ferrowynd::test
