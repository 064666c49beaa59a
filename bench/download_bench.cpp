// The driver transfer's speed and memory: a 64 MB driver file sent into the in-process simulated
// mainframe against a bare loop of the same 1024-byte writes, and peak resident memory for a
// 64 MB file against a 64 KB one (each measured in a fresh child process). The module checks and
// stores every image, so both sides pay for its reading of the driver data.
#include "bench_driver_file.h"
#include "bench_ports.h"
#include "core/context.h"
#include "core/driver_image.h"
#include "download/file_transfer.h"
#include "session/session.h"
#include "sim/simulator.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace ferrowynd;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBigFile = 64u * 1024u * 1024u;
constexpr std::size_t kSmallFile = 64u * 1024u;

using namespace ferrowynd::bench;

// A module that takes every byte and keeps none: what the transfer alone costs in memory.
struct SinkDevice final : visa::VirtualDevice {
    visa::ViStatus write(std::string_view bytes, const visa::LinkSettings&) override {
        received += bytes.size();
        return visa::VI_SUCCESS;
    }
    ReadResult read(std::size_t, const visa::LinkSettings&) override { return {visa::VI_ERROR_TMO, {}}; }
    std::uint64_t received = 0;
};

// Driver RAM for the 64 MB image; one RAM driver of the same name, so that there is a slot for it.
const char* kScenario =
    "mainframes:\n"
    "  - address: GPIB0::9::0::INSTR\n"
    "    idn: \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\"\n"
    "    memory: {dram_max: 83886080, dram_max_drivers: 4, dram_size: 83886080}\n"
    "    drivers:\n"
    "      ram: [{name: QBENCH, instrument: Q6499A, revision: A.00.01, size: 1000}]\n"
    "      rom: [{name: QROM1, instrument: Q6400A, revision: A.01.00, size: 8192}]\n";

const char* kStoredNote = "QBENCH A.01.00 stored in RAM";

enum class Target { Sink, Simulator, SimulatorWithTranscript };

struct Rig {
    core::ProgramState state;
    BenchBox box;
    BenchBusy busy;
    BenchPump pump;
    BenchClock clock;
    BenchFiles files;
    ui::MainModel main;
    ui::ProgressModel progress;
    visa::BuiltinVisa visa;
    sim::SimulatedBus simulated;
    std::shared_ptr<SinkDevice> sink;
    core::Context ctx{state, visa, ui::Ports{box, busy, pump, clock, files}, main, progress, "."};

    explicit Rig(Target target) {
        main.instAddr.text = "GPIB0::9::0";
        if (target == Target::Sink) {
            auto bus = std::make_shared<visa::VirtualBus>();
            sink = std::make_shared<SinkDevice>();
            bus->attach("GPIB0::9::0::INSTR", sink);
            visa.addTransport(bus);
        } else {
            simulated = sim::makeSimulatedBus(sim::parseScenario(kScenario), std::make_shared<sim::RealWait>());
            // Detached, the module alone is measured; kept, the transcript holds every byte sent.
            if (target == Target::Simulator) simulated.simulator->mainframe(0).setTranscript(nullptr);
            visa.addTransport(simulated.bus);
        }
        if (!session::openInstr(ctx)) {
            std::cerr << "cannot open the simulated module\n";
            std::exit(1);
        }
    }

    // The module took the whole image and stored it: it read and checked every byte.
    void expectStored() {
        if (!simulated.simulator) return;
        std::string note = simulated.simulator->mainframe(0).lastNote();
        if (note != kStoredNote) {
            std::cerr << "the simulated module did not store the driver: " << note << "\n";
            std::exit(1);
        }
    }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The same writes as the transfer makes, with no file and no progress: the file's first piece
// (so that the module sees the same driver header), then one piece of its filler over and over.
double bareLoop(Rig& rig, const std::string& path, std::size_t toSend) {
    std::string head(download::kPieceSize, '\0'), filler(download::kPieceSize, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.read(filler.data(), static_cast<std::streamsize>(filler.size()));
    auto start = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < toSend;) {
        std::size_t n = std::min(download::kPieceSize, toSend - sent);
        bool last = sent + n == toSend;
        const std::string& piece = sent == 0 ? head : filler;
        if (!session::visaOutput(rig.ctx, std::string_view(piece.data(), n), n, last)) std::exit(1);
        sent += n;
    }
    double s = seconds(std::chrono::steady_clock::now() - start);
    rig.expectStored();  // the filler repeats every 256 bytes, so these are the file's bytes
    return s;
}

double transfer(Rig& rig, const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    if (!download::downloadFile(rig.ctx, path)) std::exit(1);
    double s = seconds(std::chrono::steady_clock::now() - start);
    rig.expectStored();
    return s;
}

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Child: one transfer, then its peak resident memory in KiB on stdout.
int child(const std::string& target, const std::string& path) {
    Rig rig(target == "sink"        ? Target::Sink
            : target == "simulator" ? Target::Simulator
                                    : Target::SimulatorWithTranscript);
    if (!download::downloadFile(rig.ctx, path)) return 1;
    rig.expectStored();
    std::printf("%ld\n", peakKiB());
    return 0;
}

long peakOfChild(const std::string& self, const std::string& target, const std::string& path) {
    std::string command = "'" + self + "' --child " + target + " '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    long kib = -1;
    if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    pclose(p);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);

    const fs::path dir = fs::temp_directory_path() / ("ferrowynd-download-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string big = (dir / "big.du").string();
    const std::string small = (dir / "small.du").string();
    writeBenchFile(big, kBigFile);
    writeBenchFile(small, kSmallFile);

    // Throughput, alternating the two so that both see the same machine; the best of seven each.
    double bestTransfer = 1e9, bestBare = 1e9;
    std::vector<double> ratios;
    {
        Rig rig(Target::Simulator);
        for (int round = 0; round < 7; ++round) {
            double t = transfer(rig, big);
            double b = bareLoop(rig, big, kBigFile - 1);
            std::fprintf(stderr, "round %d: transfer %.3f s, bare loop %.3f s\n", round, t, b);
            ratios.push_back(b / t);
            bestTransfer = std::min(bestTransfer, t);
            bestBare = std::min(bestBare, b);
        }
        if (rig.box.boxes != 0) std::cerr << "unexpected boxes during the transfer\n";
    }
    const double mb = static_cast<double>(kBigFile) / (1024.0 * 1024.0);
    std::printf("64 MB driver file into the simulated mainframe, transcript detached, 1024-byte writes (best of 7)\n");
    std::printf("  downloadFile:      %8.3f s  %8.1f MB/s\n", bestTransfer, mb / bestTransfer);
    std::printf("  bare write loop:   %8.3f s  %8.1f MB/s\n", bestBare, mb / bestBare);
    std::sort(ratios.begin(), ratios.end());
    std::printf("  per 1024-byte write in the bare loop (VISA layer and simulated module): %.0f ns\n",
                bestBare / (static_cast<double>(kBigFile) / static_cast<double>(download::kPieceSize)) * 1e9);
    std::printf("  ratio (transfer / bare loop throughput): %.3f best to best, %.3f median of rounds  (goal >= 0.9)\n",
                bestBare / bestTransfer, ratios[ratios.size() / 2]);

    // The transfer's own cost per piece (reading the file, progress), against a module that costs
    // nothing: the part of the figures above that this code adds.
    {
        Rig rig(Target::Sink);
        double t = 1e9, b = 1e9;
        for (int round = 0; round < 7; ++round) {
            t = std::min(t, transfer(rig, big));
            b = std::min(b, bareLoop(rig, big, kBigFile - 1));
        }
        const double pieces = static_cast<double>(kBigFile) / static_cast<double>(download::kPieceSize);
        std::printf("  own cost of the transfer per 1024-byte piece (into a sink that keeps nothing): %.0f ns\n",
                    (t - b) / pieces * 1e9);
    }

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::printf("Peak resident memory (VmHWM), each transfer in a fresh process\n");
    struct MemoryRow {
        const char* target;
        const char* label;
    };
    const MemoryRow rows[] = {
        {"sink", "into a sink that keeps nothing"},
        {"simulator", "into the simulator, transcript detached (the figure that counts, goal <= 2048 KiB)"},
        {"simulator-transcript", "into the simulator, transcript kept in memory (for reference: it holds every byte)"},
    };
    long counted = 0;
    for (const MemoryRow& row : rows) {
        long smallKiB = peakOfChild(self, row.target, small);
        long bigKiB = peakOfChild(self, row.target, big);
        if (smallKiB < 0 || bigKiB < 0) {
            std::printf("  %s: the child failed\n", row.label);
            continue;
        }
        std::printf("  %s\n      64 KB file: %7ld KiB   64 MB file: %7ld KiB   difference: %+7ld KiB\n", row.label,
                    smallKiB, bigKiB, bigKiB - smallKiB);
        if (std::string(row.target) == "simulator") counted = bigKiB - smallKiB;
    }
    std::printf(
        "Figures that count: throughput ratio %.3f (goal >= 0.9), peak memory difference %+ld KiB "
        "into the simulator with the transcript detached (goal <= 2048 KiB)\n",
        bestBare / bestTransfer, counted);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
