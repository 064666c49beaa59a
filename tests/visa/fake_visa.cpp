// A stand-in VISA shared library for the loader tests. It declares the standard's C functions with
// types of its own (so a wrong type in our headers shows), checks its arguments, logs every call and
// serves replies and find lists the test scripts through the fakeVisa* functions.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
// extern "C" keeps the names unmangled, so a loader finds these functions by their standard names.
// The export attribute makes each symbol visible from the shared library even when the build hides
// symbols by default.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using Session = std::uint32_t;     // ViSession, ViObject, ViFindList
using Status = std::int32_t;       // ViStatus
using AttrState = std::uintptr_t;  // ViAttrState: pointer-sized

namespace {

constexpr Status kSuccess = 0;
constexpr Status kSuccessTermChar = 0x3FFF0005;
constexpr Status kSuccessMaxCnt = 0x3FFF0006;
constexpr Status kWarnNullObject = 0x3FFF0082;
constexpr Status kWarnUnknownStatus = 0x3FFF0085;
// Casting the unsigned code to the signed Status turns every code with the top bit set into a
// negative number. Errors therefore compare below kSuccess, while the success codes and warnings
// stay positive, and viRead relies on this with r.status >= kSuccess.
constexpr Status err(std::uint32_t code) { return static_cast<Status>(code); }
constexpr Status kErrorInvObject = err(0xBFFF000Eu);
constexpr Status kErrorRsrcNfound = err(0xBFFF0011u);
constexpr Status kErrorInvAccMode = err(0xBFFF0013u);
constexpr Status kErrorTmo = err(0xBFFF0015u);
constexpr Status kErrorNsupAttr = err(0xBFFF001Du);
constexpr Status kErrorNsupAttrState = err(0xBFFF001Eu);
constexpr Status kErrorInvParameter = err(0xBFFF0078u);

// These are the only two attributes viSetAttribute understands; any other id gets kErrorNsupAttr.
constexpr std::uint32_t kAttrSendEndEn = 0x3FFF0016u;
constexpr std::uint32_t kAttrTmoValue = 0x3FFF001Au;

// Sessions of each kind come from their own range, so a session passed in the wrong place shows.
enum class Kind { Manager, Instrument, FindList };
// This array is indexed by static_cast<int>(Kind), so its order must follow the enum's order:
// Manager, Instrument, FindList.
constexpr Session kFirstId[] = {0x1000, 0x2000, 0x3000};

// One open session of any kind; each kind uses only its own fields. parent ties an instrument or
// find list to the manager that opened it, so viClose on that manager drops it too.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    Session parent = 0;
    std::string name;          // instrument
    AttrState timeout = 2000;  // the standard's default
    bool sendEnd = true;       // the standard's default
    // A find list's own copy of the names, with the index of the next one viFindNext hands out.
    std::vector<std::string> found;
    std::size_t next = 0;
};

// One scripted read. bytes shrinks as partial reads take from the front, and status is returned
// only by the read that takes the last of them.
struct Reply {
    Status status;
    std::string bytes;
};

// Ids come from per-kind counters that closing never winds back, so an id is not reused until
// fakeVisaReset. failNext holds one pending status per function name, and a second request for the
// same name replaces the first.
struct State {
    std::map<Session, Object> objects;
    Session nextId[3] = {kFirstId[0], kFirstId[1], kFirstId[2]};
    std::vector<std::string> resources;
    std::deque<Reply> replies;
    std::map<std::string, Status> failNext;
    std::string log;
};

// A function-local static is built on first use, so the exported functions work whatever order
// static initialisation runs in when the library loads.
State& state() {
    static State s;
    return s;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Keeps each logged call on one line. A newline becomes \n, and control bytes, bytes from 0x7F up,
// quotes and backslashes become \xNN; for example 'A', '\r', '\n' gives "A\x0D\n". With n of 0, p
// is never read.
std::string quoted(const unsigned char* p, std::size_t n) {
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

// Only five codes get names; everything else, warnings and kErrorInvObject included, falls back to
// hex. viStatusDesc tells known from unknown by the "VI_" prefix.
std::string statusName(Status s) {
    switch (s) {
        case kSuccess: return "VI_SUCCESS";
        case kSuccessTermChar: return "VI_SUCCESS_TERM_CHAR";
        case kSuccessMaxCnt: return "VI_SUCCESS_MAX_CNT";
        case kErrorTmo: return "VI_ERROR_TMO";
        case kErrorRsrcNfound: return "VI_ERROR_RSRC_NFOUND";
        default: return hex(static_cast<std::uint32_t>(s));
    }
}

void logLine(const std::string& line) { state().log += line + "\n"; }

// A failure the test asked for: logged, and the call does nothing else.
bool scriptedFailure(const char* function, Status* out) {
    auto& f = state().failNext;
    auto it = f.find(function);
    if (it == f.end()) return false;
    *out = it->second;
    f.erase(it);
    logLine(std::string(function) + " fails with " + statusName(*out));
    return true;
}

// Returns null both for an unknown id and for an id of another kind, so a manager passed to
// viWrite gets kErrorInvObject. The pointer stays valid until that entry is erased.
Object* find(Session id, Kind kind) {
    auto it = state().objects.find(id);
    return it != state().objects.end() && it->second.kind == kind ? &it->second : nullptr;
}

// The id comes from the kind's counter before it is incremented: the first manager is 0x1000, the
// second 0x1001.
Session add(Object o) {
    State& s = state();
    Session id = s.nextId[static_cast<int>(o.kind)]++;
    s.objects.emplace(id, std::move(o));
    return id;
}

// Copies at most 255 characters plus the terminator, so desc must hold 256 bytes. A 300-character
// name keeps only its first 255.
void copyDesc(const std::string& text, char* desc) {
    std::size_t n = text.size() < 255 ? text.size() : 255;
    std::memcpy(desc, text.data(), n);
    desc[n] = '\0';
}

}  // namespace

// ---- The test's side ----

FAKE_EXPORT void fakeVisaReset() { state() = State{}; }

// A resource viOpen accepts and the find functions list, in the order given.
FAKE_EXPORT void fakeVisaAddResource(const char* name) { state().resources.push_back(name); }

// The next read hands out these bytes (one read may take only part of them) and then this status.
FAKE_EXPORT void fakeVisaQueueRead(Status status, const char* bytes, std::uint32_t length) {
    state().replies.push_back(Reply{status, std::string(bytes, length)});
}

// The next call of the named function returns status and does nothing else.
FAKE_EXPORT void fakeVisaFailNext(const char* function, Status status) { state().failNext[function] = status; }

// Every call so far, one line each.
FAKE_EXPORT const char* fakeVisaLog() { return state().log.c_str(); }

// Counts every object, managers and find lists as well as instruments: after viOpenDefaultRM and
// one viOpen it is 2.
FAKE_EXPORT std::uint32_t fakeVisaOpenCount() { return static_cast<std::uint32_t>(state().objects.size()); }

// ---- The standard's functions ----

FAKE_EXPORT Status viOpenDefaultRM(Session* vi) {
    Status s;
    if (scriptedFailure("viOpenDefaultRM", &s)) return s;
    if (!vi) return kErrorInvParameter;
    *vi = add(Object{Kind::Manager});
    logLine("viOpenDefaultRM() = " + hex(*vi));
    return kSuccess;
}

FAKE_EXPORT Status viOpen(Session sesn, const char* name, std::uint32_t mode, std::uint32_t timeout, Session* vi) {
    Status s;
    if (scriptedFailure("viOpen", &s)) return s;
    if (!vi || !name) return kErrorInvParameter;
    *vi = 0;
    // Logged before the checks, so a rejected open still shows in the log.
    logLine("viOpen(" + hex(sesn) + ", " + name + ", mode " + std::to_string(mode) + ", timeout " +
            std::to_string(timeout) + ")");
    if (!find(sesn, Kind::Manager)) return kErrorInvObject;
    // Only these four mode values pass. The timeout argument is only logged.
    if (mode != 0 && mode != 1 && mode != 2 && mode != 4) return kErrorInvAccMode;
    bool known = false;
    // The name must equal a registered resource exactly, letter case included.
    for (const std::string& r : state().resources) known = known || r == name;
    if (!known) return kErrorRsrcNfound;
    Object o{Kind::Instrument};
    o.parent = sesn;
    o.name = name;
    *vi = add(std::move(o));
    logLine("  = " + hex(*vi));
    return kSuccess;
}

FAKE_EXPORT Status viClose(Session vi) {
    Status s;
    if (scriptedFailure("viClose", &s)) return s;
    logLine("viClose(" + hex(vi) + ")");
    // A null session gets a warning and touches nothing.
    if (vi == 0) return kWarnNullObject;
    auto& objects = state().objects;
    auto it = objects.find(vi);
    if (it == objects.end()) return kErrorInvObject;
    if (it->second.kind == Kind::Manager) {
        // erase returns the next iterator, so the loop never advances an erased one. Both
        // instruments and find lists opened under this manager go.
        for (auto c = objects.begin(); c != objects.end();) c = c->second.parent == vi ? objects.erase(c) : ++c;
    }
    objects.erase(vi);
    return kSuccess;
}

FAKE_EXPORT Status viSetAttribute(Session vi, std::uint32_t attribute, AttrState attrState) {
    Status s;
    if (scriptedFailure("viSetAttribute", &s)) return s;
    Object* o = find(vi, Kind::Instrument);
    std::string what = attribute == kAttrSendEndEn  ? "VI_ATTR_SEND_END_EN"
                       : attribute == kAttrTmoValue ? "VI_ATTR_TMO_VALUE"
                                                    : hex(attribute);
    // Logged before the session check, so a call on a wrong session appears in the log too.
    logLine("viSetAttribute(" + hex(vi) + ", " + what + ", " + std::to_string(attrState) + ")");
    if (!o) return kErrorInvObject;
    if (attribute == kAttrTmoValue) {
        // Any value is stored; viRead only reports it in its log line.
        o->timeout = attrState;
        return kSuccess;
    }
    if (attribute == kAttrSendEndEn) {
        // Only 0 and 1 are accepted; for example, 2 returns kErrorNsupAttrState and leaves sendEnd
        // as it was.
        if (attrState > 1) return kErrorNsupAttrState;
        o->sendEnd = attrState != 0;
        return kSuccess;
    }
    return kErrorNsupAttr;
}

FAKE_EXPORT Status viWrite(Session vi, const unsigned char* buf, std::uint32_t count, std::uint32_t* retCount) {
    Status s;
    if (scriptedFailure("viWrite", &s)) return s;
    Object* o = find(vi, Kind::Instrument);
    if (!o) return kErrorInvObject;
    if (!buf && count > 0) return kErrorInvParameter;
    // Nothing is sent anywhere. The log records the bytes and whether the session's send-END
    // setting was on, and the whole count is reported as written.
    logLine("viWrite(" + hex(vi) + ", " + quoted(buf, count) + ", " + std::to_string(count) +
            (o->sendEnd ? ", END)" : ", no END)"));
    if (retCount) *retCount = count;
    return kSuccess;
}

FAKE_EXPORT Status viRead(Session vi, unsigned char* buf, std::uint32_t count, std::uint32_t* retCount) {
    Status s;
    if (scriptedFailure("viRead", &s)) return s;
    Object* o = find(vi, Kind::Instrument);
    if (!o) return kErrorInvObject;
    if (!buf && count > 0) return kErrorInvParameter;
    // Cleared first, so a time-out reports zero bytes.
    if (retCount) *retCount = 0;
    std::string head = "viRead(" + hex(vi) + ", " + std::to_string(count) + ")";
    auto& replies = state().replies;
    if (replies.empty()) {
        // Nothing comes: the time-out the session holds runs out.
        logLine(head + " times out after " + std::to_string(o->timeout) + " ms");
        return kErrorTmo;
    }
    Reply& r = replies.front();
    // n is the smaller of what remains and count. With a reply "+24\n" and count 2, the read gets
    // "+2" and kSuccessMaxCnt, and a later read of 30 gets "4\n" with the reply's own status.
    std::uint32_t n = r.bytes.size() < count ? static_cast<std::uint32_t>(r.bytes.size()) : count;
    // Skipping the copy when n is 0 lets a null buffer with count 0 through.
    if (n > 0) std::memcpy(buf, r.bytes.data(), n);
    if (retCount) *retCount = n;
    Status result;
    // A reply exactly as long as count ends here with its own status. An error reply longer than
    // count returns its first bytes with the error and drops the rest.
    if (r.bytes.size() > count && r.status >= kSuccess) {
        // The count ran out first: the rest waits for the next read.
        r.bytes.erase(0, n);
        result = kSuccessMaxCnt;
    } else {
        result = r.status;
        replies.pop_front();
    }
    logLine(head + " = " + quoted(buf, n) + ", " + statusName(result));
    return result;
}

#ifndef FAKE_VISA_WITHOUT_STATUS_DESC
// Any open session passes, whatever its kind. The #ifndef lets the loader tests build a library
// that lacks this function.
FAKE_EXPORT Status viStatusDesc(Session vi, Status status, char* desc) {
    Status s;
    if (scriptedFailure("viStatusDesc", &s)) return s;
    if (!desc) return kErrorInvParameter;
    if (state().objects.find(vi) == state().objects.end()) return kErrorInvObject;
    std::string name = statusName(status);
    // This tests for a prefix: only names found by statusName start with "VI_".
    Status result = name.rfind("VI_", 0) == 0 ? kSuccess : kWarnUnknownStatus;
    copyDesc("fake: " + name + " on session " + hex(vi), desc);
    return result;
}
#endif

FAKE_EXPORT Status viFindRsrc(Session sesn, const char* expr, Session* findList, std::uint32_t* retcnt,
                              char* instrDesc) {
    Status s;
    if (scriptedFailure("viFindRsrc", &s)) return s;
    if (!expr || !findList || !retcnt || !instrDesc) return kErrorInvParameter;
    *findList = 0;
    *retcnt = 0;
    instrDesc[0] = '\0';
    logLine("viFindRsrc(" + hex(sesn) + ", " + expr + ")");
    if (!find(sesn, Kind::Manager)) return kErrorInvObject;
    // The expression is only logged: the test scripts what the search finds.
    const std::vector<std::string>& found = state().resources;
    if (found.empty()) return kErrorRsrcNfound;
    Object o{Kind::FindList};
    o.parent = sesn;
    // A copy, so resources added after this call do not appear in this list.
    o.found = found;
    // Starts at 1 because this call returns the first name itself.
    o.next = 1;
    *findList = add(std::move(o));
    *retcnt = static_cast<std::uint32_t>(found.size());
    copyDesc(found[0], instrDesc);
    logLine("  = " + hex(*findList) + ", " + std::to_string(*retcnt) + " found");
    return kSuccess;
}

#ifndef FAKE_VISA_WITHOUT_FIND_NEXT
FAKE_EXPORT Status viFindNext(Session findList, char* instrDesc) {
    Status s;
    if (scriptedFailure("viFindNext", &s)) return s;
    if (!instrDesc) return kErrorInvParameter;
    logLine("viFindNext(" + hex(findList) + ")");
    Object* o = find(findList, Kind::FindList);
    if (!o) return kErrorInvObject;
    // Once every name has been handed out, each further call returns kErrorRsrcNfound.
    if (o->next >= o->found.size()) return kErrorRsrcNfound;
    copyDesc(o->found[o->next++], instrDesc);
    return kSuccess;
}
#endif
