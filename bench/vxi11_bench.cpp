// VXI-11 over loopback: our built-in client against `ferrowynd-sim serve`, beside the ceiling (a bare TCP
// ping-pong with the same message sizes, bench/pingpong.cpp) and pyvisa-py against the same server. The
// three take short turns in one run, interleaved, so a busy machine slows them alike; each workload's
// median and spread are printed, then the ratios of ours to the ceiling and to pyvisa-py.
//   vxi11_bench [--turns N] [--turn-ms MS] [--sim PATH] [--python PATH] [--no-pyvisa]
// A fourth row, "client-only", is our client against a bare VXI-11 responder on a thread of this process,
// answering at once and in one piece: it shows what the client alone costs beside the ceiling. A fifth,
// "bare-proc", has that responder in a process of its own: ours / bare-proc is what the server's own
// work costs beyond answering, bare-proc / ceiling what the client and the protocol's framing cost.
// Workloads: *IDN? round trips; 1 KB writes; 64 KB writes. A write workload sends the pieces of one
// message without END and ends it afterwards, untimed, with a short write carrying END.
#include "visa/builtin_transports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

#ifndef FERROWYND_BENCH_DIR
#define FERROWYND_BENCH_DIR "bench"
#endif

namespace {

using namespace ferrowynd::visa;
using Clock = std::chrono::steady_clock;

// A child process spoken to in lines: a command on its standard input, one line back on its output.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // stopSignal: what ends it besides the end of its input (0: nothing more).
    bool start(std::vector<std::string> args, bool mergeErrors, int stopSignal = 0) {
        stopSignal_ = stopSignal;
        int in[2], out[2];
        if (::pipe(in) != 0) return false;
        if (::pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            pid_ = -1;
            return false;
        }
        ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        return true;
    }
    // The next line of its output without the newline; nullopt at its end.
    bool readLine(std::string& line) {
        line.clear();
        char buf[512];
        while (std::fgets(buf, sizeof buf, from_)) {
            line += buf;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                return true;
            }
        }
        return !line.empty();
    }
    bool ask(const std::string& command, std::string& answer) {
        if (!to_ || std::fprintf(to_, "%s\n", command.c_str()) < 0 || std::fflush(to_) != 0) return false;
        return readLine(answer);
    }
    void stop() {
        if (to_) std::fclose(to_);
        to_ = nullptr;
        if (pid_ > 0) {
            if (stopSignal_) ::kill(pid_, stopSignal_);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (from_) std::fclose(from_);
        from_ = nullptr;
    }
    void closeOutput() {
        if (from_) std::fclose(from_);
        from_ = nullptr;
    }

private:
    pid_t pid_ = -1;
    int stopSignal_ = 0;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// ferrowynd-sim serve on free ports; its ports are read from what it prints before "ready".
bool startServer(const std::string& sim, Child& server, std::map<std::string, int>& ports, std::string& output) {
    if (!server.start({sim, "serve", "--port", "0", "--portmap-port", "0"}, true, SIGTERM)) return false;
    std::string line;
    while (server.readLine(line)) {
        output += line + "\n";
        if (line == "ready") {
            server.closeOutput();  // it prints nothing more until it stops
            return true;
        }
        for (const char* key : {"core channel port ", "portmapper port "})
            if (line.rfind(key, 0) == 0)
                ports[std::string(key, std::strlen(key) - 6)] = std::stoi(line.substr(std::strlen(key)));
    }
    return false;
}

std::uint32_t wordAt(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void appendWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Just enough VXI-11 for the bench: one link, calls in single fragments, AUTH_NONE, every call a success.
class BareResponder {
public:
    // ownProcess: the responder runs in a child process, as ferrowynd-sim serve does.
    BareResponder(std::string idn, bool ownProcess) : idn_(std::move(idn)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        if (ownProcess) {
            child_ = ::fork();
            if (child_ == 0) {
                serve();
                ::_exit(0);
            }
            if (child_ < 0) port_ = 0;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~BareResponder() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            ::waitpid(child_, nullptr, 0);
        }
        ::shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0) return;
        int one = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<std::uint8_t> in(4 << 20);
        std::vector<std::uint8_t> out;
        std::size_t have = 0;
        for (;;) {
            auto need = [&](std::size_t n) {
                while (have < n) {
                    const ssize_t got = ::recv(connection_, in.data() + have, in.size() - have, 0);
                    if (got <= 0) return false;
                    have += static_cast<std::size_t>(got);
                }
                return true;
            };
            if (!need(4)) break;
            const std::size_t length = wordAt(in.data()) & 0x7FFFFFFFu;
            if (length < 40 || length + 4 > in.size() || !need(4 + length)) break;
            const std::uint8_t* call = in.data() + 4;
            const std::uint8_t* args = call + 40;
            out.clear();
            appendWord(out, 0);
            for (std::uint32_t w : {wordAt(call), 1u, 0u, 0u, 0u, 0u}) appendWord(out, w);  // accepted, success
            switch (wordAt(call + 20)) {
                case 10:  // create_link
                    for (std::uint32_t w : {0u, 1u, 0u, 1u << 20}) appendWord(out, w);
                    break;
                case 11:  // device_write: all taken
                    appendWord(out, 0);
                    appendWord(out, wordAt(args + 16));
                    break;
                case 12:  // device_read: the reply with END
                    appendWord(out, 0);
                    appendWord(out, 4);
                    appendWord(out, static_cast<std::uint32_t>(idn_.size()));
                    out.insert(out.end(), idn_.begin(), idn_.end());
                    out.resize((out.size() + 3) & ~std::size_t{3});
                    break;
                default: appendWord(out, 0);
            }
            const std::uint32_t mark = static_cast<std::uint32_t>(out.size() - 4) | 0x80000000u;
            for (int i = 0; i < 4; ++i)
                out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mark >> (24 - 8 * i));
            if (::send(connection_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
            std::memmove(in.data(), in.data() + 4 + length, have - 4 - length);
            have -= 4 + length;
        }
    }

    std::string idn_;
    int listener_ = -1;
    std::atomic<int> connection_{-1};
    int port_ = 0;
    std::thread thread_;
    pid_t child_ = -1;
};

enum Workload { kIdn, kWrite1k, kWrite64k, kWorkloads };
constexpr const char* kWorkloadNames[] = {"*IDN? round trips", "1 KB writes", "64 KB writes"};
constexpr std::size_t kPieceSize[] = {0, 1024, 64 * 1024};

// One contender: runs a workload for a turn and answers its rate (operations per second), 0 on failure.
struct Contender {
    std::string name;
    std::function<double(Workload, double)> run;
    std::string failure;
    std::vector<double> rates[kWorkloads];
};

class Ours {
public:
    explicit Ours(const std::string& resource) : visa_(makeBuiltinVisa()) {
        visa_->viOpenDefaultRM(&rm_);
        ok_ = visa_->viOpen(rm_, resource.c_str(), 0, 0, &vi_) >= VI_SUCCESS &&
              visa_->viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 20000) >= VI_SUCCESS;
    }
    ~Ours() { visa_->viClose(rm_); }
    bool ok() const { return ok_; }

    // One *IDN? as the bench makes it; the length of the reply, 0 on failure.
    std::string idnText() const { return std::string(reinterpret_cast<const char*>(reply_), idnLength_); }
    std::size_t idn() {
        ViUInt32 n = 0;
        if (visa_->viWrite(vi_, reinterpret_cast<const ViByte*>("*IDN?\n"), 6, &n) < VI_SUCCESS) return 0;
        if (visa_->viRead(vi_, reply_, sizeof reply_, &n) < VI_SUCCESS) return 0;
        idnLength_ = n;
        return n;
    }

    double run(Workload w, double seconds) {
        long count = 0;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        double elapsed = 0;
        if (w == kIdn) {
            visa_->viSetAttribute(vi_, VI_ATTR_SEND_END_EN, 1);
            while (Clock::now() < end) {
                if (idn() == 0) return 0;
                ++count;
            }
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } else {
            piece_.assign(kPieceSize[w], 'x');
            visa_->viSetAttribute(vi_, VI_ATTR_SEND_END_EN, 0);
            ViUInt32 n = 0;
            while (Clock::now() < end) {
                if (visa_->viWrite(vi_, piece_.data(), static_cast<ViUInt32>(piece_.size()), &n) < VI_SUCCESS) return 0;
                ++count;
            }
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // The message ends here, untimed, so the module does not take the next query for its tail.
            visa_->viSetAttribute(vi_, VI_ATTR_SEND_END_EN, 1);
            if (visa_->viWrite(vi_, reinterpret_cast<const ViByte*>("\n"), 1, &n) < VI_SUCCESS) return 0;
        }
        return count / elapsed;
    }

private:
    std::unique_ptr<VisaApi> visa_;
    ViSession rm_ = 0;
    ViSession vi_ = 0;
    bool ok_ = false;
    ViByte reply_[256];
    std::size_t idnLength_ = 0;
    std::vector<ViByte> piece_;
};

double askRate(Child& child, const std::string& command) {
    std::string answer;
    if (!child.ask(command, answer)) return 0;
    try {
        return std::stod(answer);
    } catch (...) {
        return 0;
    }
}

// The record sizes of our exchanges: mark, call header (40 bytes), arguments; mark, reply header (24), results.
constexpr std::size_t kMark = 4;
constexpr std::size_t kCall = 40;
constexpr std::size_t kReply = 24;
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
std::string writeExchange(std::size_t bytes) {
    return std::to_string(kMark + kCall + 20 + padded(bytes)) + ":" + std::to_string(kMark + kReply + 8);
}

struct Spread {
    double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
};

double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Spread s;
    if (v.empty()) return s;
    s.median = quantile(v, 0.5);
    s.q1 = quantile(v, 0.25);
    s.q3 = quantile(v, 0.75);
    s.min = v.front();
    s.max = v.back();
    return s;
}

// The median of the turn-by-turn ratios: each pair ran within the same moments of the machine's load.
double pairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return spreadOf(r).median;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::string sim = (here.parent_path() / "bin" / "ferrowynd-sim").string();
    std::string pingpong = (here / "pingpong").string();
    std::string python = "/usr/bin/python3";
    std::string script = std::string(FERROWYND_BENCH_DIR) + "/vxi11_pyvisa.py";
    int turns = 15;
    double turnSeconds = 0.2;
    bool withPyvisa = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--turns" && hasValue) {
            turns = std::max(1, std::stoi(argv[++i]));
        } else if (a == "--turn-ms" && hasValue) {
            turnSeconds = std::stod(argv[++i]) / 1000;
        } else if (a == "--sim" && hasValue) {
            sim = argv[++i];
        } else if (a == "--python" && hasValue) {
            python = argv[++i];
        } else if (a == "--no-pyvisa") {
            withPyvisa = false;
        } else {
            std::cerr << "usage: vxi11_bench [--turns N] [--turn-ms MS] [--sim PATH] [--python PATH] [--no-pyvisa]\n";
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);

    Child server;
    std::map<std::string, int> ports;
    std::string output;
    if (!startServer(sim, server, ports, output)) {
        std::cerr << "cannot start " << sim << " serve:\n" << output;
        return 1;
    }
    const int core = ports["core channel"];
    const int portmap = ports["portmapper"];
    std::cout << "server: " << sim << " serve, core channel port " << core << ", portmapper port " << portmap << "\n";

    std::optional<Ours> ours;
    ours.emplace("TCPIP0::127.0.0.1," + std::to_string(core) + "::inst0::INSTR");
    const std::size_t idnLength = ours->ok() ? ours->idn() : 0;
    if (idnLength == 0) {
        std::cerr << "our client cannot ask the module *IDN?\n";
        return 1;
    }

    std::vector<Contender> contenders;
    contenders.push_back({"ours", [&](Workload w, double s) { return ours->run(w, s); }, {}, {}});
    BareResponder bare(ours->idnText(), false);
    std::optional<Ours> clientOnly;
    if (bare.port() > 0) clientOnly.emplace("TCPIP0::127.0.0.1," + std::to_string(bare.port()) + "::inst0::INSTR");
    if (clientOnly && clientOnly->ok())
        contenders.push_back({"client-only", [&](Workload w, double s) { return clientOnly->run(w, s); }, {}, {}});
    BareResponder bareProcess(ours->idnText(), true);
    std::optional<Ours> bareServer;
    if (bareProcess.port() > 0)
        bareServer.emplace("TCPIP0::127.0.0.1," + std::to_string(bareProcess.port()) + "::inst0::INSTR");
    if (bareServer && bareServer->ok())
        contenders.push_back({"bare-proc", [&](Workload w, double s) { return bareServer->run(w, s); }, {}, {}});

    // The ceiling's exchanges have the byte sizes of ours: *IDN? is a device_write and a device_read.
    // Two ceilings. The headline one has its echo in a process of its own, as ferrowynd-sim serve is to
    // our client; the echo on a thread of the ping-pong's own process is a second row.
    const std::string idnSizes = writeExchange(6) + "," + std::to_string(kMark + kCall + 24) + ":" +
                                 std::to_string(kMark + kReply + 12 + padded(idnLength));
    const std::string sizes[] = {idnSizes, writeExchange(1024), writeExchange(64 * 1024)};
    Child ceiling, ceilingThread;
    for (auto [child, name, args] : {std::tuple{&ceiling, "ceiling", std::vector<std::string>{pingpong, "--process"}},
                                     std::tuple{&ceilingThread, "ceiling-th", std::vector<std::string>{pingpong}}}) {
        if (!child->start(args, false)) {
            std::cout << "note: " << pingpong << " did not start; no " << name << "\n";
            continue;
        }
        contenders.push_back({name,
                              [child, sizes](Workload w, double s) {
                                  return askRate(*child, "run " + std::to_string(s) + " " + sizes[w]);
                              },
                              {},
                              {}});
    }

    Child pyvisa;
    if (withPyvisa) {
        std::string ready;
        if (pyvisa.start({python, script, "TCPIP0::127.0.0.1::inst0::INSTR", std::to_string(portmap)}, false) &&
            pyvisa.readLine(ready) && ready == "ready") {
            contenders.push_back({"pyvisa-py",
                                  [&pyvisa](Workload w, double s) {
                                      const std::string secs = std::to_string(s);
                                      return askRate(pyvisa,
                                                     w == kIdn ? "idn " + secs
                                                               : "write " + std::to_string(kPieceSize[w]) + " " + secs);
                                  },
                                  {},
                                  {}});
        } else {
            std::cout << "note: pyvisa-py is not measured (" << python << " " << script << ": " << ready << ")\n";
        }
    }

    std::cout << "turns: " << turns << " of " << turnSeconds * 1000 << " ms per contender and workload, interleaved\n";
    for (int t = 0; t < turns; ++t) {
        for (int w = 0; w < kWorkloads; ++w) {
            // Each turn starts with another contender, so none always runs first after a workload change.
            for (std::size_t k = 0; k < contenders.size(); ++k) {
                Contender& c = contenders[(k + static_cast<std::size_t>(t)) % contenders.size()];
                const double rate = c.failure.empty() ? c.run(static_cast<Workload>(w), turnSeconds) : 0;
                if (rate <= 0 && c.failure.empty()) c.failure = std::string("failed in ") + kWorkloadNames[w];
                if (rate > 0) c.rates[w].push_back(rate);
            }
        }
    }

    std::printf("\n%-20s %-10s %12s %25s %25s %10s\n", "workload", "contender", "median/s", "IQR", "min - max", "MB/s");
    for (int w = 0; w < kWorkloads; ++w) {
        for (const Contender& c : contenders) {
            const Spread s = spreadOf(c.rates[w]);
            char iqr[64], range[64], mbs[32] = "";
            std::snprintf(iqr, sizeof iqr, "%.0f - %.0f", s.q1, s.q3);
            std::snprintf(range, sizeof range, "%.0f - %.0f", s.min, s.max);
            if (kPieceSize[w]) std::snprintf(mbs, sizeof mbs, "%.1f", s.median * kPieceSize[w] / 1e6);
            std::printf("%-20s %-10s %12.0f %25s %25s %10s\n", kWorkloadNames[w], c.name.c_str(), s.median, iqr, range,
                        mbs);
        }
    }
    std::printf("\nratios (of the medians; in brackets the median of the turn-by-turn ratios)\n");
    const auto find = [&](const std::string& name) -> const Contender* {
        for (const Contender& c : contenders)
            if (c.name == name) return &c;
        return nullptr;
    };
    for (const auto& [top, bottom] : {std::pair<std::string, std::string>{"ours", "ceiling"},
                                      {"ours", "ceiling-th"},
                                      {"ours", "pyvisa-py"},
                                      {"client-only", "ceiling"},
                                      {"bare-proc", "ceiling"},
                                      {"ours", "bare-proc"}}) {
        const Contender* a = find(top);
        const Contender* b = find(bottom);
        if (!a || !b) continue;
        for (int w = 0; w < kWorkloads; ++w) {
            const double am = spreadOf(a->rates[w]).median;
            const double bm = spreadOf(b->rates[w]).median;
            std::printf("  %-11s / %-10s %-20s %6.2f  (%.2f)\n", top.c_str(), bottom.c_str(), kWorkloadNames[w],
                        bm > 0 ? am / bm : 0.0, pairedRatio(a->rates[w], b->rates[w]));
        }
    }
    std::printf("goals: ours / ceiling >= 0.95 for *IDN? and 1 KB writes, >= 0.9 for 64 KB writes\n");
    std::printf(
        "note: the ceiling's echo runs in a process of its own, as the server does; ceiling-th is the same "
        "ping-pong with its echo on a thread of its own process\n");
    if (find("pyvisa-py"))
        std::printf(
            "note: pyvisa-py sends END with a write whose last block is at most 1024 bytes: each of its 1 KB writes "
            "is a message of its own (END per piece), where ours and the ceiling send the pieces of one message; its "
            "64 KB writes carry no END, like ours\n");
    for (const Contender& c : contenders)
        if (!c.failure.empty()) std::printf("note: %s %s\n", c.name.c_str(), c.failure.c_str());
    pyvisa.ask("quit", output);
    ceiling.ask("quit", output);
    ceilingThread.ask("quit", output);
    clientOnly.reset();
    ours.reset();  // its link goes before the server does
    return 0;
}
