// A driver transfer through the windows (the Qt ports, the VISA calls on their worker thread, the
// progress window on the screen) against the same transfer without windows (ports that do nothing),
// per 1024-byte piece, in turns in the same run: into the in-process simulated mainframe, and over
// VXI-11 into `ferrowynd-sim serve`. Goal: through the windows at most 1.1 times the cost. Then the
// processor time of this process (every thread of it) while a 16 MB file goes over VXI-11, through
// the windows against the console's ports (its progress lines included): goal at most 1.2 times.
//   download_gui_bench [--sim PATH] [--rounds N]
#include "bench_driver_file.h"
#include "bench_ports.h"
#include "bench_qt_ports.h"
#include "bench_stats.h"
#include "cli/console_ports.h"
#include "core/context.h"
#include "download/file_transfer.h"
#include "gui/program.h"
#include "gui/progress_window.h"
#include "gui/qt_ports.h"
#include "session/session.h"
#include "sim/simulator.h"
#include "visa/builtin_transports.h"
#include "visa/builtin_visa.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ferrowynd;
namespace fs = std::filesystem;

namespace {

const char* kScenario =
    "mainframes:\n"
    "  - address: GPIB0::9::0::INSTR\n"
    "    idn: \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\"\n"
    "    memory: {dram_max: 33554432, dram_max_drivers: 4, dram_size: 33554432}\n"
    "    drivers:\n"
    "      ram: [{name: QBENCH, instrument: Q6499A, revision: A.00.01, size: 1000}]\n";

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ferrowynd-sim serve on a free port of loopback, without a portmapper; stopped with the object.
class Server {
public:
    Server(const std::string& sim, const std::string& scenarioPath) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // also when the benchmark is killed
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(sim.c_str(), sim.c_str(), "serve", "--scenario", scenarioPath.c_str(), "--port", "0", "--no-portmap",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string said;
        char buf[256];
        for (ssize_t n; said.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        const std::string key = "core channel port ";
        const auto at = said.find(key);
        if (said.find("ready\n") != std::string::npos && at != std::string::npos)
            port_ = std::atoi(said.c_str() + at + key.size());
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// One module and one session, and the two ways to the transfer: without windows (ports that do
// nothing) and through them (the Qt ports, and the progress window when shown).
struct Rig {
    core::ProgramState state;
    ui::MainModel main;
    // The simulated bus alone, or the built-in transports for the network.
    std::unique_ptr<visa::BuiltinVisa> visa;
    sim::SimulatedBus simulated;
    bench::BenchBox box;
    bench::BenchBusy busy;
    bench::BenchPump pump;
    bench::BenchClock clock;
    bench::BenchFiles files;
    ui::ProgressModel bareProgress;
    core::Context bare{state, *visa, ui::Ports{box, busy, pump, clock, files}, main, bareProgress, "."};
    bench::PumpOnWindowThread qtPump;
    core::Context pumped{state, *visa, ui::Ports{box, busy, qtPump, clock, files}, main, bareProgress, "."};
    gui::QtPorts qt;
    ui::ProgressModel windowProgress;
    core::Context windows{state, *visa,          ui::Ports{box, qt.busy, qt.pump, qt.clock, qt.files},
                          main,  windowProgress, "."};
    gui::Program program{windows};

    explicit Rig(const std::string& address)
        : visa(address.rfind("GPIB", 0) == 0 ? std::make_unique<visa::BuiltinVisa>() : visa::makeBuiltinVisa()) {
        main.instAddr.text = address;
        if (address.rfind("GPIB", 0) == 0) {
            simulated = sim::makeSimulatedBus(sim::parseScenario(kScenario), std::make_shared<sim::RealWait>());
            simulated.simulator->mainframe(0).setTranscript(nullptr);
            visa->addTransport(simulated.bus);
        }
        if (!session::openInstr(bare)) {
            std::fprintf(stderr, "cannot open %s\n", address.c_str());
            std::exit(1);
        }
    }
    ~Rig() { session::closeIo(bare); }

    void showProgress(bool shown) {
        if (shown == windowProgress.shown) return;
        if (shown) {
            windowProgress.load();
            windowProgress.fileNumber = 1;
            windowProgress.fileCount = 1;
            windowProgress.downFilename.set("Downloading file: bench.du");
        } else {
            windowProgress.unload();
        }
    }

    // Lets the window paint what is due, which it does at the next display frame, before the clock of
    // the next transfer starts: that transfer pays for its own paints only (with every thread on one
    // processor, a paint left over would take its time from whichever transfer came next). Every way
    // waits it alike: a transfer that starts after the processor idled starts slower.
    static void settle() {
        QEventLoop loop;
        QTimer::singleShot(2 * gui::displayFrameMs() + 2, &loop, &QEventLoop::quit);
        loop.exec();
    }

    double transfer(core::Context& ctx, const std::string& path) {
        const auto start = std::chrono::steady_clock::now();
        if (!download::downloadFile(ctx, path)) std::exit(1);
        return seconds(std::chrono::steady_clock::now() - start);
    }
};

// Every thread of this process, and those it starts later, on the processors of mask.
void pinProcess(const cpu_set_t& mask) {
    sched_setaffinity(0, sizeof mask, &mask);
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks))
            if (task->d_name[0] != '.') sched_setaffinity(std::atoi(task->d_name), sizeof mask, &mask);
        closedir(tasks);
    }
}

// Processor time of the whole process (every thread), user and system.
double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void measure(const char* label, const std::string& address, const std::string& path, std::size_t size, int rounds) {
    Rig rig(address);
    std::vector<double> bare, pumped, ports, windows;
    // Each round takes the four ways in another order (shuffled, the same order on every run), so that
    // none always follows the same one: the way on the window thread churns the caches for the next.
    struct Way {
        core::Context* ctx;
        bool shown;
        std::vector<double>* times;
    };
    const Way ways[] = {{&rig.bare, false, &bare},
                        {&rig.pumped, false, &pumped},
                        {&rig.windows, false, &ports},
                        {&rig.windows, true, &windows}};
    std::mt19937 shuffler(24);
    std::vector<const Way*> order;
    for (const Way& way : ways) order.push_back(&way);
    // A first round that is not counted: the worker thread started, the file in the page cache, the
    // simulator's buffers grown, for every way alike.
    for (int round = -1; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const Way* way : order) {
            rig.showProgress(way->shown);
            Rig::settle();
            const double took = rig.transfer(*way->ctx, path);
            if (round >= 0) way->times->push_back(took);
        }
    }
    rig.showProgress(false);
    if (rig.box.boxes != 0) std::fprintf(stderr, "unexpected boxes during the transfers\n");
    const double pieces = static_cast<double>(size) / static_cast<double>(download::kPieceSize);
    auto us = [&](const std::vector<double>& secs) {
        std::vector<double> v;
        for (double s : secs) v.push_back(s / pieces * 1e6);
        return bench::spreadText(bench::spreadOf(v));
    };
    auto ratio = [&](const std::vector<double>& secs) {
        return bench::spreadText(bench::spreadOf(bench::turnRatios(secs, bare)));
    };
    std::printf(
        "%s, %zu KiB file, %d interleaved rounds; cost per 1024-byte piece: median (min - max), and the\n"
        "ratio to the transfer without windows, round by round\n",
        label, size / 1024, rounds);
    std::printf("  without windows:                                    %s us\n", us(bare).c_str());
    std::printf("  Qt event pump, calls on the window thread:          %s us  ratio %s\n", us(pumped).c_str(),
                ratio(pumped).c_str());
    std::printf("  Qt ports (calls on the worker), no progress window: %s us  ratio %s\n", us(ports).c_str(),
                ratio(ports).c_str());
    std::printf("  through the windows, progress window shown:         %s us  ratio %s  (goal <= 1.1)\n",
                us(windows).c_str(), ratio(windows).c_str());
}

// The processor time of one transfer through the windows against the same transfer through the
// console's ports, which print every progress text as the console does on a file.
void measureCpu(const std::string& address, const std::string& path, std::size_t size, int rounds) {
    Rig rig(address);
    std::ofstream sink("/dev/null");
    cli::ConsolePump consolePump;
    cli::ConsoleBusy consoleBusy;
    cli::ConsoleClock consoleClock;
    cli::NoFileDialog consoleFiles;
    ui::ProgressModel consoleProgress;
    cli::TerminalLine line;
    const ui::Connections printing =
        cli::reportProgress(sink, consoleProgress, false, line, rig.main.wait, consoleClock);
    core::Context console{
        rig.state, *rig.visa,       ui::Ports{rig.box, consoleBusy, consolePump, consoleClock, consoleFiles},
        rig.main,  consoleProgress, "."};
    consoleProgress.load();
    rig.showProgress(true);
    std::vector<double> consoleCpu, windowsCpu, consoleWall, windowsWall;
    auto timed = [&](core::Context& ctx, std::vector<double>& cpu, std::vector<double>& wall) {
        const double before = cpuSeconds();
        wall.push_back(rig.transfer(ctx, path));
        cpu.push_back(cpuSeconds() - before);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            timed(console, consoleCpu, consoleWall);
            timed(rig.windows, windowsCpu, windowsWall);
        } else {
            timed(rig.windows, windowsCpu, windowsWall);
            timed(console, consoleCpu, consoleWall);
        }
    }
    rig.showProgress(false);
    consoleProgress.unload();
    std::printf(
        "Processor time of this process (all threads) for a %zu MiB file over VXI-11, %d interleaved rounds:\n"
        "median (min - max)\n",
        size >> 20, rounds);
    std::printf("  console ports, progress lines printed: %s s cpu, %s s wall\n",
                bench::spreadText(bench::spreadOf(consoleCpu), "%.3f").c_str(),
                bench::spreadText(bench::spreadOf(consoleWall), "%.3f").c_str());
    std::printf("  through the windows:                   %s s cpu, %s s wall\n",
                bench::spreadText(bench::spreadOf(windowsCpu), "%.3f").c_str(),
                bench::spreadText(bench::spreadOf(windowsWall), "%.3f").c_str());
    std::printf("  windows / console processor time, round by round: %s  (goal <= 1.2)\n",
                bench::spreadText(bench::spreadOf(bench::turnRatios(windowsCpu, consoleCpu))).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bench::chooseQtPlatform();
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string sim = bench::binFolder() + "/ferrowynd-sim";
    int rounds = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--sim") sim = argv[i + 1];
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    const fs::path dir = fs::temp_directory_path() / ("ferrowynd-download-gui-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string big = (dir / "big.du").string(), small = (dir / "small.du").string();
    const std::string sixteen = (dir / "sixteen.du").string();
    constexpr std::size_t kInProcess = 4u << 20, kOverNetwork = 2u << 20, kCpuFile = 16u << 20;
    bench::writeBenchFile(big, kInProcess);
    bench::writeBenchFile(small, kOverNetwork);
    bench::writeBenchFile(sixteen, kCpuFile);
    std::printf("platform: %s; %s at the start\n", qPrintable(QGuiApplication::platformName()),
                bench::loadAverage().c_str());

    // In process, the windows' transfer runs on their worker thread and the one without windows on the
    // window thread: where the system puts the two threads enters the ratio whenever the processors run
    // at different speeds (on a virtual machine they can differ by half). So the ratios are taken with
    // every thread on one processor, for each processor, and then once where the system puts them.
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    // A file in process takes a millisecond or a few: more rounds cost little and steady the medians.
    const int inProcessRounds = rounds * 3;
    for (int cpu = 0, done = 0; cpu < CPU_SETSIZE && done < 4; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        ++done;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinProcess(one);
        const std::string on = " (every thread on processor " + std::to_string(cpu) + ")";
        measure(("In-process simulated mainframe" + on).c_str(), "GPIB0::9::0", big, kInProcess, inProcessRounds);
        // A file's start and end are painted once each whatever its size: a larger file shows the cost
        // per piece apart from that cost per file.
        measure(("In-process simulated mainframe, a larger file" + on).c_str(), "GPIB0::9::0", sixteen, kCpuFile,
                inProcessRounds);
    }
    pinProcess(all);
    measure("In-process simulated mainframe (threads where the system puts them)", "GPIB0::9::0", big, kInProcess,
            inProcessRounds);

    const std::string scenarioPath = (dir / "bench.yaml").string();
    std::ofstream(scenarioPath) << kScenario;
    Server server(sim, scenarioPath);
    if (server.port() == 0) {
        std::printf("VXI-11: could not start %s serve\n", sim.c_str());
    } else {
        const std::string address = "TCPIP0::127.0.0.1," + std::to_string(server.port()) + "::gpib0,9::INSTR";
        measure("VXI-11 over loopback into ferrowynd-sim serve", address, small, kOverNetwork, rounds);
        measureCpu(address, sixteen, kCpuFile, std::max(3, rounds / 2 * 2 + 1));
    }
    std::printf("%s at the end\n", bench::loadAverage().c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
