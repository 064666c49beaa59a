// How long the window thread goes without running its events while "Get Driver Status" waits on a
// module that does not answer: the real windows and the in-process simulated mainframe whose reply to
// one survey command times out after the program's 20 s (the simulator waits the time-out in real time,
// as a module does). The VISA calls on the worker (the program) against the same calls made on the
// window thread (as before), in the same run. Goal: at most 50 ms.
//   responsiveness_gui_bench [--quick]   (--quick: the worker only)
#include "bench_ports.h"
#include "bench_qt_ports.h"
#include "core/context.h"
#include "gui/address_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/qt_ports.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "visa/builtin_visa.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace ferrowynd;

namespace {

constexpr const char* kSilentCommand = "VXI:CONF:DLIS?  24";

struct Figures {
    double surveySeconds = 0;
    double longestGapMs = 0;
    long ticks = 0;
};

Figures survey(ui::EventPumpPort& pump, const std::string& programDir) {
    std::string scenario = sim::defaultScenarioText();
    const std::string none = "    faults: []";
    scenario.replace(scenario.find(none), none.size(),
                     std::string("    faults: [{on: \"") + kSilentCommand + "\", kind: timeout}]");
    sim::SimulatedBus simulated =
        sim::makeSimulatedBus(sim::parseScenario(scenario), std::make_shared<sim::RealWait>());
    visa::BuiltinVisa visa;
    visa.addTransport(simulated.bus);

    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    gui::QtPorts qt;
    bench::BenchBox box;  // the time-out's I/O error box, answered at once
    core::Context ctx{state, visa, ui::Ports{box, qt.busy, pump, qt.clock, qt.files}, main, progress, programDir};
    gui::Program program(ctx);
    program.start();
    program.addressWindow()->findChild<QPushButton*>(QStringLiteral("Done"))->click();
    gui::MainWindow* window = program.mainWindow();
    if (!window || !window->isVisible()) {
        std::fprintf(stderr, "Done did not open the main window\n");
        std::exit(1);
    }
    for (int i = 0; i < 20; ++i) QApplication::processEvents();

    // A timer due every millisecond: the longest time between two of its runs is the longest time
    // the window thread ran no events.
    Figures f;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        f.longestGapMs = std::max(f.longestGapMs, static_cast<double>(now - last) / 1e6);
        last = now;
        ++f.ticks;
    });
    tick.start(1);
    clock.start();
    window->findChild<QPushButton*>(QStringLiteral("DetectDriv"))->click();
    const qint64 end = clock.nsecsElapsed();
    tick.stop();
    f.longestGapMs = std::max(f.longestGapMs, static_cast<double>(end - last) / 1e6);
    f.surveySeconds = static_cast<double>(end) / 1e9;
    if (box.boxes != 1) std::fprintf(stderr, "expected the one I/O error box of the time-out, saw %d\n", box.boxes);
    return f;
}

void print(const char* label, const Figures& f) {
    std::printf("  %-44s survey %6.2f s, longest without events %9.1f ms, %ld timer runs\n", label, f.surveySeconds,
                f.longestGapMs, f.ticks);
}

}  // namespace

int main(int argc, char** argv) {
    bench::chooseQtPlatform();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;

    const std::string programDir = bench::binFolder();  // dnames.txt is there

    std::printf("platform %s; \"%s\" gets no reply (the module's time-out)\n",
                qPrintable(QGuiApplication::platformName()), kSilentCommand);
    gui::QtEventPump worker;
    Figures ours = survey(worker, programDir);
    print("VISA calls on the worker (the program):", ours);
    if (!quick) {
        bench::PumpOnWindowThread direct;
        print("VISA calls on the window thread (before):", survey(direct, programDir));
    }
    std::printf("Figure that counts: %.1f ms longest without events (goal <= 50 ms)\n", ours.longestGapMs);
    return 0;
}
