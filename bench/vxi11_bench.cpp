// VXI-11 over loopback against `ferrowynd-sim serve`: "*IDN?" round trips per second and 1 MB written
// in 1024-byte pieces, our client beside pyvisa-py (the pure-Python backend) against the same server.
//   vxi11_bench [--sim PATH] [--seconds S]
#include "visa/builtin_transports.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace ferrowynd::visa;
using Clock = std::chrono::steady_clock;

struct Server {
    pid_t pid = -1;
    std::map<std::string, int> ports;  // "core channel", "portmapper"
    std::string output;
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts ferrowynd-sim serve and reads its ports from what it prints before "ready".
bool startServer(const std::string& sim, const std::string& portmapPort, Server& server) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{sim, "serve", "--port", "0", "--portmap-port", portmapPort};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&server.pid, sim.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        server.pid = -1;
        return false;
    }
    FILE* in = ::fdopen(out[0], "r");
    char line[512];
    bool ready = false;
    while (std::fgets(line, sizeof line, in)) {
        std::string text(line);
        server.output += text;
        if (text == "ready\n") {
            ready = true;
            break;
        }
        for (const char* key : {"core channel port ", "portmapper port "})
            if (text.rfind(key, 0) == 0)
                server.ports[std::string(key, std::strlen(key) - 6)] = std::stoi(text.substr(std::strlen(key)));
    }
    std::fclose(in);  // the server's later output goes nowhere; it prints nothing more until it stops
    if (!ready) {
        ::waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
    return ready;
}

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double roundTripsPerSecond = 0;
    double megabytesPerSecond = 0;
    double cpuMicrosecondsPerWrite = 0;  // this process's own processor time for one 1024-byte write
    std::string note;
};

Figures ourClient(const std::string& resource, double seconds) {
    Figures f;
    auto visa = makeBuiltinVisa();
    ViSession rm = 0, vi = 0;
    visa->viOpenDefaultRM(&rm);
    if (visa->viOpen(rm, resource.c_str(), 0, 0, &vi) < VI_SUCCESS) {
        f.note = "cannot open " + resource;
        return f;
    }
    visa->viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000);
    const std::string idn = "*IDN?\n";
    ViByte reply[256];
    ViUInt32 n = 0;
    long count = 0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        visa->viSetAttribute(vi, VI_ATTR_SEND_END_EN, 1);
        visa->viWrite(vi, reinterpret_cast<const ViByte*>(idn.data()), 6, &n);
        if (visa->viRead(vi, reply, sizeof reply, &n) < VI_SUCCESS) {
            f.note = "a read failed";
            break;
        }
        ++count;
    }
    f.roundTripsPerSecond = count / std::chrono::duration<double>(Clock::now() - start).count();

    // 1 MB in 1024-byte pieces, END with the last piece only (as a driver download sends it).
    std::vector<ViByte> piece(1024, 'x');
    const auto t0 = Clock::now();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < 1024; ++i) {
        visa->viSetAttribute(vi, VI_ATTR_SEND_END_EN, i == 1023 ? 1 : 0);
        if (visa->viWrite(vi, piece.data(), 1024, &n) < VI_SUCCESS) {
            f.note = "a write failed";
            break;
        }
    }
    f.megabytesPerSecond = 1.0 / std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuMicrosecondsPerWrite = (cpuSeconds() - cpu0) * 1e6 / 1024;
    visa->viClose(rm);
    return f;
}

Figures pyvisaPy(const std::string& resource, double seconds) {
    Figures f;
    const std::string script =
        "import sys, time\n"
        "import pyvisa\n"
        "rm = pyvisa.ResourceManager('@py')\n"
        "inst = rm.open_resource(sys.argv[1])\n"
        "inst.timeout = 20000\n"
        "inst.read_termination = ''\n"
        "seconds = float(sys.argv[2])\n"
        "n = 0\n"
        "t0 = time.perf_counter()\n"
        "while time.perf_counter() - t0 < seconds:\n"
        "    inst.write_raw(b'*IDN?\\n')\n"
        "    inst.read_raw()\n"
        "    n += 1\n"
        "rate = n / (time.perf_counter() - t0)\n"
        "piece = b'x' * 1024\n"
        "t0 = time.perf_counter()\n"
        "for i in range(1024):\n"
        "    inst.write_raw(piece)\n"
        "mbs = 1.0 / (time.perf_counter() - t0)\n"
        "inst.close()\n"
        "print(rate, mbs)\n";
    const std::string command =
        "/usr/bin/python3 -c \"$FERROWYND_BENCH_SCRIPT\" '" + resource + "' " + std::to_string(seconds) + " 2>&1";
    ::setenv("FERROWYND_BENCH_SCRIPT", script.c_str(), 1);
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        f.note = "cannot run python3";
        return f;
    }
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int rc = ::pclose(p);
    std::istringstream in(out);
    if (rc != 0 || !(in >> f.roundTripsPerSecond >> f.megabytesPerSecond)) {
        f.note = "pyvisa-py did not run: " + out.substr(0, 300);
        f.roundTripsPerSecond = f.megabytesPerSecond = 0;
    }
    return f;
}

long peakKilobytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sim =
        (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "ferrowynd-sim").string();
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--sim") sim = argv[i + 1];
        if (std::string(argv[i]) == "--seconds") seconds = std::stod(argv[i + 1]);
    }
    ::signal(SIGPIPE, SIG_IGN);

    // pyvisa-py asks the portmapper on port 111 only; without the right to bind it, it sits out.
    Server server;
    bool portmap111 = startServer(sim, "111", server);
    if (!portmap111) {
        std::cout << "note: port 111 could not be bound (" << server.output.substr(0, 200)
                  << "); pyvisa-py is not measured\n";
        server = Server();
        if (!startServer(sim, "0", server)) {
            std::cerr << "cannot start " << sim << ":\n" << server.output;
            return 1;
        }
    }
    const int core = server.ports["core channel"];
    std::cout << "server: " << sim << " serve, core channel port " << core << "\n";

    const Figures ours = ourClient("TCPIP0::127.0.0.1," + std::to_string(core) + "::inst0::INSTR", seconds);
    Figures theirs;
    if (portmap111)
        theirs = pyvisaPy("TCPIP0::127.0.0.1::inst0::INSTR", seconds);
    else
        theirs.note = "not measured";

    std::printf("%-28s %16s %16s\n", "", "ferrowynd", "pyvisa-py");
    std::printf("%-28s %16.0f %16.0f\n", "*IDN? round trips/s", ours.roundTripsPerSecond, theirs.roundTripsPerSecond);
    std::printf("%-28s %16.1f %16.1f\n", "1 MB in 1024-byte pieces MB/s", ours.megabytesPerSecond,
                theirs.megabytesPerSecond);
    if (theirs.roundTripsPerSecond > 0)
        std::printf("round trips: %.1fx pyvisa-py (goal 3x); writes: %.1fx pyvisa-py\n",
                    ours.roundTripsPerSecond / theirs.roundTripsPerSecond,
                    ours.megabytesPerSecond / theirs.megabytesPerSecond);
    std::printf("our client's processor time per 1024-byte write: %.1f us (wall %.1f us)\n",
                ours.cpuMicrosecondsPerWrite,
                ours.megabytesPerSecond > 0 ? 1e6 / (1024 * ours.megabytesPerSecond) : 0.0);
    std::printf("write goal 50 MB/s: %s\n", ours.megabytesPerSecond >= 50 ? "met" : "not met");
    std::printf("peak memory of this process: %ld kB\n", peakKilobytes());
    if (!ours.note.empty()) std::cout << "ferrowynd: " << ours.note << "\n";
    if (!theirs.note.empty()) std::cout << "pyvisa-py: " << theirs.note << "\n";
    return 0;
}
