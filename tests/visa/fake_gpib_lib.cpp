// A stand-in for the system GPIB library, built as a shared library and loaded by path through the
// same loader as the real one. Devices, replies and board states are set through the fakegpib_ calls;
// every write is logged with whether EOI came with its last byte.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// kErr, kTimo, kEnd and kCmpl are status bits OR-ed into the returned sta. The kE codes go into
// err, which changes only on calls whose sta includes kErr.
constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kCmpl = 0x100;
constexpr int kEdvr = 0;
constexpr int kEcic = 1;
constexpr int kEnol = 2;
constexpr int kEabo = 6;
constexpr int kEneb = 7;
constexpr int kReos = 0x400;
constexpr unsigned short kNoAddr = 0xFFFF;

using Address = std::tuple<int, int, int>;  // board, primary, secondary (-1: none)

// eoi decides whether END is reported when the last byte of this reply is taken.
struct Reply {
    std::string data;
    bool eoi = true;
};

// A descriptor's index in State::descriptors is its ud. Taking one offline leaves it in place, so
// ud numbers are never reused.
struct Descriptor {
    Address address;
    int timeout = 0;
    int eot = 1;
    int eos = 0;
    bool online = true;
};

struct WriteLog {
    int ud;
    std::string data;
    bool eoi;
};

// One process-wide State guarded by mutex. sta, err and cnt hold the results of the most recent
// call, for ThreadIbsta, ThreadIberr and ThreadIbcntl.
struct State {
    std::mutex mutex;
    std::map<int, bool> boards;  // board -> controller in charge
    std::map<Address, std::vector<Reply>> devices;
    std::vector<Descriptor> descriptors;
    std::vector<WriteLog> writes;
    int ifcs = 0;
    int sta = 0;
    int err = 0;
    long cnt = 0;
};

State& state() {
    static State s;
    return s;
}

// err is left as it was when sta lacks kErr, so a successful call keeps the previous error code.
int finish(State& s, int sta, int err, long cnt) {
    s.sta = sta;
    if (sta & kErr) s.err = err;
    s.cnt = cnt;
    return sta;
}

// Returns null for a ud out of range or one taken offline by ibonl, so every call on such a ud
// fails with kEdvr.
Descriptor* descriptor(State& s, int ud) {
    if (ud < 0 || ud >= static_cast<int>(s.descriptors.size()) || !s.descriptors[ud].online) return nullptr;
    return &s.descriptors[ud];
}

}  // namespace

extern "C" {

// Control of the fake.
void fakegpib_reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.boards.clear();
    s.devices.clear();
    s.descriptors.clear();
    s.writes.clear();
    s.ifcs = 0;
    s.sta = s.err = 0;
    s.cnt = 0;
}
void fakegpib_add_board(int board, int inCharge) {
    std::lock_guard lock(state().mutex);
    state().boards[board] = inCharge != 0;
}
void fakegpib_add_device(int board, int pad, int sad) {
    std::lock_guard lock(state().mutex);
    // operator[] creates the device with an empty reply queue. A read from such a device fails
    // with kTimo rather than kEnol.
    state().devices[{board, pad, sad}];
}
void fakegpib_queue_reply(int board, int pad, int sad, const char* data, long length, int eoi) {
    std::lock_guard lock(state().mutex);
    state().devices[{board, pad, sad}].push_back(Reply{std::string(data, static_cast<std::size_t>(length)), eoi != 0});
}
int fakegpib_write_count() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(state().writes.size());
}
// Copies write i; returns its length, or -1 when there is no such write.
long fakegpib_write_at(int i, char* buffer, long room, int* eoi) {
    std::lock_guard lock(state().mutex);
    const auto& w = state().writes;
    if (i < 0 || i >= static_cast<int>(w.size())) return -1;
    const long n = std::min<long>(room, static_cast<long>(w[i].data.size()));
    std::memcpy(buffer, w[i].data.data(), static_cast<std::size_t>(n));
    *eoi = w[i].eoi ? 1 : 0;
    return static_cast<long>(w[i].data.size());
}
// The online flag is not checked here, so the timeout of an offline descriptor can still be read;
// -1 means no such ud.
int fakegpib_timeout_of(int ud) {
    std::lock_guard lock(state().mutex);
    return ud >= 0 && ud < static_cast<int>(state().descriptors.size()) ? state().descriptors[ud].timeout : -1;
}
int fakegpib_online_count() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(std::count_if(state().descriptors.begin(), state().descriptors.end(),
                                          [](const Descriptor& d) { return d.online; }));
}
int fakegpib_ifc_count() {
    std::lock_guard lock(state().mutex);
    return state().ifcs;
}

// The library's own calls.
int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // An unknown board gives -1 rather than a ud, with err set to kEdvr.
    if (!s.boards.count(board)) {
        finish(s, kErr, kEdvr, 0);
        return -1;
    }
    Descriptor d;
    // sad 0 means no secondary address, stored as -1. Otherwise 0x60 is subtracted, so sad 0x6A is
    // stored as secondary 10.
    d.address = {board, pad, sad == 0 ? -1 : sad - 0x60};
    d.timeout = tmo;
    d.eot = eot;
    d.eos = eos;
    s.descriptors.push_back(d);
    finish(s, kCmpl, 0, 0);
    return static_cast<int>(s.descriptors.size()) - 1;
}

int ibwrt(int ud, const void* data, long count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Descriptor* d = descriptor(s, ud);
    if (!d) return finish(s, kErr, kEdvr, 0);
    // An address with no device fails with kEnol, and nothing is logged.
    if (!s.devices.count(d->address)) return finish(s, kErr, kEnol, 0);
    // EOI is taken from the descriptor's eot at the moment of the write, so ibeot affects only
    // later writes.
    s.writes.push_back({ud, std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), d->eot != 0});
    return finish(s, kCmpl, 0, count);
}

int ibrd(int ud, void* buffer, long count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Descriptor* d = descriptor(s, ud);
    if (!d) return finish(s, kErr, kEdvr, 0);
    auto it = s.devices.find(d->address);
    if (it == s.devices.end()) return finish(s, kErr, kEnol, 0);
    // An empty reply queue fails with both kErr and kTimo and err kEabo, and no bytes are copied.
    if (it->second.empty()) return finish(s, kErr | kTimo, kEabo, 0);
    Reply& reply = it->second.front();
    long n = std::min<long>(count, static_cast<long>(reply.data.size()));
    bool end = false;
    // When eos has the kReos bit, its low byte is the end character. For eos = kReos | '\n' and
    // reply "A.08\nX" with count 100, pos is 4, so n becomes 5 and END is set; "X" stays queued.
    if (d->eos & kReos) {
        const char eosChar = static_cast<char>(d->eos & 0xFF);
        const auto pos = reply.data.find(eosChar);
        if (pos != std::string::npos && static_cast<long>(pos) < n) {
            n = static_cast<long>(pos) + 1;
            end = true;
        }
    }
    std::memcpy(buffer, reply.data.data(), static_cast<std::size_t>(n));
    reply.data.erase(0, static_cast<std::size_t>(n));
    // A reply is dropped only once it is drained, and only then can its eoi add END. Reading
    // "0123456789\n" with count 4 returns "0123" with no END, and the rest comes with the next
    // read.
    if (reply.data.empty()) {
        end = end || reply.eoi;
        it->second.erase(it->second.begin());
    }
    return finish(s, kCmpl | (end ? kEnd : 0), 0, n);
}

int ibtmo(int ud, int tmo) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Descriptor* d = descriptor(s, ud);
    if (!d) return finish(s, kErr, kEdvr, 0);
    d->timeout = tmo;
    return finish(s, kCmpl, 0, 0);
}

int ibeot(int ud, int eot) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Descriptor* d = descriptor(s, ud);
    if (!d) return finish(s, kErr, kEdvr, 0);
    d->eot = eot;
    return finish(s, kCmpl, 0, 0);
}

int ibeos(int ud, int eos) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Descriptor* d = descriptor(s, ud);
    if (!d) return finish(s, kErr, kEdvr, 0);
    d->eos = eos;
    return finish(s, kCmpl, 0, 0);
}

int ibonl(int ud, int online) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Descriptor* d = descriptor(s, ud);
    if (!d) return finish(s, kErr, kEdvr, 0);
    d->online = online != 0;
    return finish(s, kCmpl, 0, 0);
}

// IFC is counted even for an unknown board, but only a known board is made controller in charge.
void SendIFC(int board) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.ifcs;
    if (s.boards.count(board)) s.boards[board] = true;
    finish(s, kCmpl, 0, 0);
}

// pads ends with kNoAddr, and only the low byte of each entry is used as the primary address.
void FindLstn(int board, const unsigned short* pads, unsigned short* results, int limit) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto b = s.boards.find(board);
    if (b == s.boards.end()) {
        finish(s, kErr, kEneb, 0);
        return;
    }
    // The board must be controller in charge, as set by fakegpib_add_board or SendIFC; otherwise
    // err is kEcic.
    if (!b->second) {
        finish(s, kErr, kEcic, 0);
        return;
    }
    long found = 0;
    for (const unsigned short* p = pads; *p != kNoAddr; ++p) {
        const int pad = *p & 0xFF;
        // A device with no secondary address is reported as the bare primary, and that primary's
        // secondaries are not searched.
        if (s.devices.count({board, pad, -1})) {
            if (found < limit) results[found++] = static_cast<unsigned short>(pad);
            continue;
        }
        for (int sad = 0; sad <= 30; ++sad)
            if (s.devices.count({board, pad, sad}) && found < limit)
                results[found++] = static_cast<unsigned short>(pad | ((sad + 0x60) << 8));
    }
    // The kNoAddr terminator is written only while room remains below limit; the count found is
    // left in cnt.
    if (found < limit) results[found] = kNoAddr;
    finish(s, kCmpl, 0, found);
}

// These read the results of the most recent call without taking the mutex.
int ThreadIbsta() { return state().sta; }
int ThreadIberr() { return state().err; }
long ThreadIbcntl() { return state().cnt; }

}  // extern "C"
