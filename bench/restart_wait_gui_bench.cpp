// CPU used while the program waits out a module restart: session::waitSeconds with the Qt event
// pump and the real clock, as a share of one core, against a busy loop over the same time.
#include "core/context.h"
#include "core/models.h"
#include "gui/qt_ports.h"
#include "session/session.h"
#include "visa/builtin_visa.h"

#include <QApplication>
#include <QObject>
#include <QWidget>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <class F>
double coreShare(F&& f) {
    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    f();
    return (cpuSeconds() - cpu0) / (wallSeconds() - wall0);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    using namespace ferrowynd;

    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    gui::QtPorts ports;
    visa::BuiltinVisa visa;
    core::Context ctx{state, visa, ports.ports(), main, progress, "."};

    // A window on the screen, as during a real download.
    QWidget window;
    window.resize(400, 200);
    window.show();
    application.processEvents();

    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double wait = coreShare([&] { session::waitSeconds(ctx, seconds); });
    // An object deleted later from the outer level stays queued during the wait; it must not wake
    // the wait again and again.
    (new QObject)->deleteLater();
    const double waitPending = coreShare([&] { session::waitSeconds(ctx, seconds); });
    const double spin = coreShare([&] {
        const double end = wallSeconds() + seconds / 3;
        while (wallSeconds() < end) application.processEvents();
    });

    std::printf("restart wait of %.1f s with the Qt pump: %.2f %% of one core (goal: at most 1 %%)\n", seconds,
                wait * 100);
    std::printf("same wait with a deferred delete pending: %.2f %% of one core\n", waitPending * 100);
    std::printf("baseline, a pumping busy loop: %.1f %% of one core\n", spin * 100);
    return 0;
}
