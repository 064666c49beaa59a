// The driver transfer's speed and memory: a 64 MB driver file sent into the in-process simulated
// mainframe against a bare loop of the same 1024-byte writes, and peak resident memory for a
// 64 MB file against a 64 KB one (each measured in a fresh child process).
#include "app/context.h"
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

// Ports that never wait: the bench measures the transfer, not a window system.
struct BenchBox final : ui::MessageBoxPort {
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons, ui::Icon) override {
        std::cerr << "box: " << title << ": " << text << "\n";
        ++boxes;
        return ui::Answer::Ok;
    }
    int boxes = 0;
};
struct BenchBusy final : ui::BusyPointerPort {
    void push() override {}
    void pop() override {}
};
struct BenchPump final : ui::EventPumpPort {
    void pumpEvents() override {}
    void waitEvents(double) override {}
};
struct BenchClock final : ui::ClockPort {
    double secondsSinceMidnight() override { return 0; }
};
struct BenchFiles final : ui::FileDialogPort {
    std::optional<std::string> openFiles(const ui::FileDialogRequest&) override { return std::nullopt; }
};

// A module that takes every byte and keeps none: what the transfer alone costs in memory.
struct SinkDevice final : visa::VirtualDevice {
    visa::ViStatus write(std::string_view bytes, bool) override {
        received += bytes.size();
        return visa::VI_SUCCESS;
    }
    ReadResult read(std::size_t) override { return {visa::VI_ERROR_TMO, {}}; }
    std::uint64_t received = 0;
};

const char* kScenario =
    "mainframes:\n"
    "  - address: GPIB0::9::0::INSTR\n"
    "    idn: \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\"\n"
    "    drivers:\n"
    "      rom: [{name: QROM1, instrument: Q6400A, revision: A.01.00, size: 8192}]\n";

// A well-formed driver file of exactly size bytes (header, block, one trailing byte).
void writeDriverFile(const std::string& path, std::size_t size) {
    const std::string header = "DIAG:DRIV:LOAD #8";
    const std::size_t block = size - header.size() - 8 - 1;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08zu", block);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header << digits;
    std::vector<char> chunk(1 << 20);
    std::size_t left = block + 1;
    std::size_t at = 0;
    while (left > 0) {
        std::size_t n = std::min(left, chunk.size());
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(((at + i) * 167 + 13) & 0xff);
        if (at == 0) {  // image size in block bytes 4 to 7
            chunk[4] = static_cast<char>(block >> 24);
            chunk[5] = static_cast<char>(block >> 16);
            chunk[6] = static_cast<char>(block >> 8);
            chunk[7] = static_cast<char>(block);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        at += n;
        left -= n;
    }
}

struct Rig {
    app::ProgramState state;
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
    app::Context ctx{state, visa, ui::Ports{box, busy, pump, clock, files}, main, progress, "."};

    explicit Rig(bool useSink) {
        main.instAddr.text = "GPIB0::9::0";
        if (useSink) {
            auto bus = std::make_shared<visa::VirtualBus>();
            sink = std::make_shared<SinkDevice>();
            bus->attach("GPIB0::9::0::INSTR", sink);
            visa.addTransport(bus);
        } else {
            simulated = sim::makeSimulatedBus(sim::parseScenario(kScenario), [] { return 0.0; });
            // The transcript would keep every byte; the module alone is measured.
            simulated.simulator->mainframe(0).setTranscript(nullptr);
            visa.addTransport(simulated.bus);
        }
        if (!session::openInstr(ctx)) {
            std::cerr << "cannot open the simulated module\n";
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
    return seconds(std::chrono::steady_clock::now() - start);
}

double transfer(Rig& rig, const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    if (!download::downloadFile(rig.ctx, path)) std::exit(1);
    return seconds(std::chrono::steady_clock::now() - start);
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
    Rig rig(target == "sink");
    if (!download::downloadFile(rig.ctx, path)) return 1;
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
    writeDriverFile(big, kBigFile);
    writeDriverFile(small, kSmallFile);

    // Throughput, alternating the two so that both see the same machine; the best of seven each.
    double bestTransfer = 1e9, bestBare = 1e9;
    std::vector<double> ratios;
    {
        Rig rig(false);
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
    std::printf("64 MB driver file into the simulated mainframe, 1024-byte writes (best of 7)\n");
    std::printf("  downloadFile:      %8.3f s  %8.1f MB/s\n", bestTransfer, mb / bestTransfer);
    std::printf("  bare write loop:   %8.3f s  %8.1f MB/s\n", bestBare, mb / bestBare);
    std::sort(ratios.begin(), ratios.end());
    std::printf("  ratio (transfer / bare loop throughput): %.3f best to best, %.3f median of rounds  (goal >= 0.9)\n",
                bestBare / bestTransfer, ratios[ratios.size() / 2]);

    // The transfer's own cost per piece (reading the file, progress), against a module that costs
    // nothing: the part of the figures above that this code adds.
    {
        Rig rig(true);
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
    for (const char* target : {"sink", "simulator"}) {
        long smallKiB = peakOfChild(self, target, small);
        long bigKiB = peakOfChild(self, target, big);
        std::printf("  into the %-9s  64 KB file: %7ld KiB   64 MB file: %7ld KiB   difference: %+7ld KiB  (goal <= 2048)\n",
                    target, smallKiB, bigKiB, bigKiB - smallKiB);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
