// "Get Driver Status" on a simulated mainframe of 255 devices: the VISA calls it makes against the
// fewest its design needs, and the program's own time per device with the time spent inside the
// VISA layer (the simulated module included) taken out.
#include "bench_ports.h"
#include "core/context.h"
#include "sim/simulator.h"
#include "status/survey.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

using namespace ferrowynd;
using namespace ferrowynd::visa;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using namespace ferrowynd::bench;

// Counts every call and the time spent inside the VISA layer beneath.
class CountingVisa final : public VisaApi {
public:
    explicit CountingVisa(VisaApi& inner) : inner_(inner) {}

    template <typename F>
    ViStatus timed(F&& f) {
        ++calls;
        const auto t0 = Clock::now();
        const ViStatus s = f();
        inside += Clock::now() - t0;
        return s;
    }
    ViStatus viOpenDefaultRM(ViSession* vi) override {
        return timed([&] { return inner_.viOpenDefaultRM(vi); });
    }
    ViStatus viOpen(ViSession s, const ViChar* n, ViAccessMode m, ViUInt32 t, ViSession* vi) override {
        return timed([&] { return inner_.viOpen(s, n, m, t, vi); });
    }
    ViStatus viClose(ViObject vi) override {
        return timed([&] { return inner_.viClose(vi); });
    }
    ViStatus viSetAttribute(ViObject vi, ViAttr a, ViAttrState v) override {
        return timed([&] { return inner_.viSetAttribute(vi, a, v); });
    }
    ViStatus viWrite(ViSession vi, const ViByte* b, ViUInt32 c, ViUInt32* r) override {
        return timed([&] { return inner_.viWrite(vi, b, c, r); });
    }
    ViStatus viRead(ViSession vi, ViByte* b, ViUInt32 c, ViUInt32* r) override {
        return timed([&] { return inner_.viRead(vi, b, c, r); });
    }
    ViStatus viStatusDesc(ViObject vi, ViStatus s, ViChar* d) override {
        return timed([&] { return inner_.viStatusDesc(vi, s, d); });
    }
    ViStatus viFindRsrc(ViSession s, const ViChar* e, ViFindList* f, ViUInt32* n, ViChar* d) override {
        return timed([&] { return inner_.viFindRsrc(s, e, f, n, d); });
    }
    ViStatus viFindNext(ViFindList f, ViChar* d) override {
        return timed([&] { return inner_.viFindNext(f, d); });
    }
    std::string describe() const override { return inner_.describe(); }

    void reset() {
        calls = 0;
        inside = Clock::duration::zero();
    }
    long long calls = 0;
    Clock::duration inside{};

private:
    VisaApi& inner_;
};

constexpr int kDevices = 255;

// The default scenario's command module and drivers, with 254 instruments of every row kind.
sim::Scenario scenario() {
    sim::Scenario base = sim::defaultScenario();
    sim::Scenario s;
    s.mainframes.push_back(base.mainframes.at(0));
    sim::MainframeConfig& m = s.mainframes[0];
    auto device = [](int laddr, long long model, const char* cls = "REG", const char* error = nullptr) {
        sim::DeviceConfig d;
        d.laddr = laddr;
        d.model = model;
        d.deviceClass = cls;
        if (error) d.configError = error;
        return d;
    };
    m.devices = {device(0, 6706, "MSG")};
    const sim::DeviceConfig kinds[] = {device(0, 513),
                                       device(0, 517),
                                       device(0, 521),
                                       device(0, 1999),
                                       device(0, 525, "REG", "3"),
                                       device(0, 529, "REG", "5"),
                                       device(0, 533, "EXT"),
                                       device(0, 1301, "MSG")};
    for (int la = 1; la < kDevices; ++la) {
        m.devices.push_back(kinds[la % 8]);
        m.devices.back().laddr = la;
    }
    return s;
}

// The fewest calls the design needs: opening (resource manager, instrument, time-out), three calls
// per query (END attribute, write, read) for *IDN?, the driver list, DNUM, DLAD, one DLIS per device
// and the four memory queries, and the two closes.
constexpr long long kMinimumCalls = 3 + 3 * (4 + kDevices + 4) + 2;

}  // namespace

int main() {
    auto simulated = sim::makeSimulatedBus(scenario(), std::make_shared<sim::RealWait>());
    BuiltinVisa builtin;
    builtin.addTransport(simulated.bus);
    CountingVisa visa(builtin);

    BenchBox box;
    BenchBusy busy;
    BenchPump pump;
    BenchClock clock;
    BenchFiles files;
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    main.instAddr.text = "GPIB0::9::0";
    const std::string examples = (fs::path(__FILE__).parent_path().parent_path() / "examples").string();
    core::Context ctx{state, visa, ui::Ports{box, busy, pump, clock, files}, main, progress, examples};

    // The first survey also reads dnames.txt; it is measured on its own.
    auto t0 = Clock::now();
    status::detectDrivClick(ctx);
    const auto firstTotal = Clock::now() - t0;
    const auto firstInside = visa.inside;
    const long long callsPerSurvey = visa.calls;
    const std::size_t rows = main.list1.lines.size();

    constexpr int kRuns = 200;
    visa.reset();
    simulated.simulator->transcript().clear();
    Clock::duration total{};
    for (int i = 0; i < kRuns; ++i) {
        t0 = Clock::now();
        status::detectDrivClick(ctx);
        total += Clock::now() - t0;
        simulated.simulator->transcript().clear();  // keeps the simulator's memory flat, outside the timing
    }
    const bool sameCalls = visa.calls == callsPerSurvey * kRuns;

    using us = std::chrono::duration<double, std::micro>;
    const double ownPerDevice = us(total - visa.inside).count() / (kRuns * kDevices);
    const double firstOwnPerDevice = us(firstTotal - firstInside).count() / kDevices;
    std::printf("survey of %d devices, %zu rows in List1, %d boxes\n", kDevices, rows, box.boxes);
    std::printf("VISA calls per survey:           %lld (minimum the design needs: %lld)%s\n", callsPerSurvey,
                kMinimumCalls, sameCalls ? "" : "  [call count varies between runs]");
    std::printf("whole survey, mean of %d runs:   %.1f us (inside VISA and the simulator: %.1f us)\n", kRuns,
                us(total).count() / kRuns, us(visa.inside).count() / kRuns);
    std::printf("program's own time per device:   %.2f us (goal: at most 20 us)\n", ownPerDevice);
    std::printf("first survey, reading dnames.txt: %.2f us per device of its own time\n", firstOwnPerDevice);
    return callsPerSurvey == kMinimumCalls && box.boxes == 0 ? 0 : 1;
}
