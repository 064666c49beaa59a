// The driver transfer's speed and memory: a 64 MB driver file sent into the in-process simulated
// mainframe against a bare loop that reads the same file with read(2) in 64 KiB blocks and makes the
// same 1024-byte writes (and, for reference, the same loop with a read(2) per piece, and the writes
// alone with no file), in interleaved turns; and peak resident
// memory for a 64 MB file against a 64 KB one (each measured in a fresh child process). The module
// checks and stores every image, so every side pays for its reading of the driver data.
//   download_bench [--turns N]
#include "bench_driver_file.h"
#include "bench_ports.h"
#include "bench_stats.h"
#include "core/context.h"
#include "core/driver_image.h"
#include "download/file_transfer.h"
#include "session/session.h"
#include "sim/simulator.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace ferrowynd;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBigFile = 64u * 1024u * 1024u;
constexpr std::size_t kSmallFile = 64u * 1024u;
// The baseline's reads: large enough that a system call per read costs little beside its writes.
constexpr std::size_t kReadBlock = 64u * 1024u;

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

// The bare loop the transfer is held against: the file read with read(2), readSize bytes at a time,
// and written in 1024-byte pieces sliced from what was read, as the transfer writes them; nothing else.
double bareReadLoop(Rig& rig, const std::string& path, std::size_t toSend, std::size_t readSize) {
    std::vector<char> buffer(readSize);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    for (std::size_t sent = 0; sent < toSend;) {
        const std::size_t inBuffer = std::min(readSize, toSend - sent);
        for (std::size_t got = 0; got < inBuffer;) {
            const ssize_t r = ::read(fd, buffer.data() + got, inBuffer - got);
            if (r <= 0) std::exit(1);
            got += static_cast<std::size_t>(r);
        }
        for (std::size_t at = 0; at < inBuffer;) {
            const std::size_t n = std::min(download::kPieceSize, inBuffer - at);
            const bool last = sent + n == toSend;
            if (!session::visaOutput(rig.ctx, std::string_view(buffer.data() + at, n), n, last)) std::exit(1);
            at += n;
            sent += n;
        }
    }
    ::close(fd);
    const double s = seconds(std::chrono::steady_clock::now() - start);
    rig.expectStored();
    return s;
}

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
    int turns = 9;
    if (argc == 3 && std::string(argv[1]) == "--turns") turns = std::max(1, std::atoi(argv[2]));

    const fs::path dir = fs::temp_directory_path() / ("ferrowynd-download-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string big = (dir / "big.du").string();
    const std::string small = (dir / "small.du").string();
    writeBenchFile(big, kBigFile);
    writeBenchFile(small, kSmallFile);

    std::printf("%s at the start\n", bench::loadAverage().c_str());
    // Throughput in interleaved turns, each turn in another order, so that all three see the same machine.
    const double pieces = static_cast<double>(kBigFile) / static_cast<double>(download::kPieceSize);
    std::vector<double> transfers, bares, smallReads, writes;
    {
        Rig rig(Target::Simulator);
        for (int turn = 0; turn < turns; ++turn) {
            const std::function<void()> runs[] = {
                [&] { transfers.push_back(transfer(rig, big)); },
                [&] { bares.push_back(bareReadLoop(rig, big, kBigFile - 1, kReadBlock)); },
                [&] { smallReads.push_back(bareReadLoop(rig, big, kBigFile - 1, download::kPieceSize)); },
                [&] { writes.push_back(bareLoop(rig, big, kBigFile - 1)); },
            };
            for (int k = 0; k < 4; ++k) runs[(k + turn) % 4]();
            std::fprintf(stderr,
                         "turn %d: transfer %.3f s, read(2)+write %.3f s, 1 KiB read(2)+write %.3f s, writes alone "
                         "%.3f s\n",
                         turn, transfers.back(), bares.back(), smallReads.back(), writes.back());
        }
        if (rig.box.boxes != 0) std::cerr << "unexpected boxes during the transfer\n";
    }
    auto perPiece = [&](const std::vector<double>& secs) {
        std::vector<double> ns;
        for (double s : secs) ns.push_back(s / pieces * 1e9);
        return bench::spreadOf(ns);
    };
    const double mb = static_cast<double>(kBigFile) / (1024.0 * 1024.0);
    std::printf("64 MB driver file into the simulated mainframe, transcript detached, 1024-byte writes\n");
    std::printf("%d interleaved turns; per 1024-byte piece: median (min - max)\n", turns);
    std::printf("  downloadFile:                          %s ns  %7.1f MB/s\n",
                bench::spreadText(perPiece(transfers), "%.0f").c_str(), mb / bench::spreadOf(transfers).median);
    std::printf("  bare loop, 64 KiB read(2)s (baseline): %s ns  %7.1f MB/s\n",
                bench::spreadText(perPiece(bares), "%.0f").c_str(), mb / bench::spreadOf(bares).median);
    std::printf("  bare loop, a read(2) per piece:        %s ns  %7.1f MB/s\n",
                bench::spreadText(perPiece(smallReads), "%.0f").c_str(), mb / bench::spreadOf(smallReads).median);
    std::printf("  the writes alone, no file (reference): %s ns  %7.1f MB/s\n",
                bench::spreadText(perPiece(writes), "%.0f").c_str(), mb / bench::spreadOf(writes).median);
    const bench::Spread ratio = bench::spreadOf(bench::turnRatios(bares, transfers));
    std::printf("  throughput of downloadFile / the baseline, turn by turn: %s  (goal >= 0.9)\n",
                bench::spreadText(ratio, "%.3f").c_str());

    // The transfer's own cost per piece (reading the file, progress), against a module that costs
    // nothing: the part of the figures above that this code adds.
    {
        Rig rig(Target::Sink);
        std::vector<double> own;
        for (int turn = 0; turn < turns; ++turn) {
            const double t = transfer(rig, big);
            const double b = bareLoop(rig, big, kBigFile - 1);
            own.push_back((t - b) / pieces * 1e9);
        }
        std::printf("  own cost of the transfer per 1024-byte piece beyond the writes (into a sink): %s ns\n",
                    bench::spreadText(bench::spreadOf(own), "%.0f").c_str());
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
        "into the simulator with the transcript detached (goal <= 2048 KiB); %s at the end\n",
        ratio.median, counted, bench::loadAverage().c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
