// Reading scenario files: every key checked, every value typed and bounded, errors as "file:line: key: what".
#include "sim/scenario.h"

#include "visa/resource_name.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <system_error>

namespace ferrowynd::sim {

namespace {

// Upper bound for sizes and counts given in a scenario: the largest signed 32-bit value.
constexpr long long kMaxInt32 = 2147483647LL;
// The kinds a "kind" key may name; fault() searches them through faultKindName, so a kind left out
// of this list could not be written in a file.
constexpr FaultKind kFaultKinds[] = {FaultKind::Timeout, FaultKind::Garbage, FaultKind::Truncate,
                                     FaultKind::Error,   FaultKind::Drop,    FaultKind::Deaf};

// Builds every error message of the parser from one file name, so a failure anywhere in the tree
// reads "file:line: key: what" and ends parsing by throwing ScenarioError.
class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // Never returns, which lets callers such as Fields::need and boolean end without a return
    // after calling it.
    [[noreturn]] void fail(const YAML::Mark& mark, std::string_view key, std::string_view what) const {
        std::string line = mark.is_null() ? "?" : std::to_string(mark.line + 1);
        // An empty key (a YAML "!:" or "'': 1") is shown as the quotes that write it.
        throw ScenarioError(file_ + ":" + line + ": " + (key.empty() ? "''" : visible(key)) + ": " + visible(what));
    }

private:
    // Keys and values are quoted as written; a NUL or a line break in them would cut the message short
    // or split it over lines, so control bytes are shown as \xNN.
    static std::string visible(std::string_view text) {
        std::string out;
        // Bytes from 0x80 up pass through unchanged, so UTF-8 text in a key stays readable; only
        // bytes below 0x20 and 0x7F are escaped, e.g. a line feed becomes \x0A.
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c != 0x7F) {
                out.push_back(ch);
                continue;
            }
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        return out;
    }

    std::string file_;
};

// One key of a mapping with its value, as collected by Fields and passed to the typed readers
// below, which report errors at mark under key.
struct Field {
    std::string key;
    YAML::Node value;
    YAML::Mark mark;  // of the key: where the reader looks
};

// Joins with ", " for the list of allowed keys in an "unknown key" message, e.g. {"ram", "rom",
// "flash"} gives "ram, rom, flash".
std::string joinKeys(std::initializer_list<std::string_view> keys) {
    std::string s;
    for (auto k : keys) s += (s.empty() ? "" : ", ") + std::string(k);
    return s;
}

// The keys of one mapping, checked against the keys it may hold.
class Fields {
public:
    // Checks the whole mapping at construction: every key must be a scalar, one of allowed, and
    // given once, so a misspelt key fails even if nothing ever reads it. Errors about the mapping
    // itself point at the node, or at where when the node is undefined or has no position.
    Fields(const Reader& r, const YAML::Node& node, const YAML::Mark& where, std::string_view key,
           std::initializer_list<std::string_view> allowed)
        : r_(r), mark_(node.IsDefined() && !node.Mark().is_null() ? node.Mark() : where) {
        if (!node.IsMap()) r.fail(mark_, key, "must be a mapping of keys to values");
        for (auto it = node.begin(); it != node.end(); ++it) {
            YAML::Node k = it->first;  // copies: the iterator hands out a temporary pair
            if (!k.IsScalar()) r.fail(k.Mark(), key, "a key must be a plain word");
            std::string name = k.Scalar();
            bool known = false;
            // The known-key check comes before the duplicate check, so a misspelt key given twice
            // is reported as unknown.
            for (auto a : allowed) known = known || a == name;
            if (!known) r.fail(k.Mark(), name, "unknown key (known here: " + joinKeys(allowed) + ")");
            for (const auto& f : fields_)
                if (f.key == name) r.fail(k.Mark(), name, "given twice");
            YAML::Node v = it->second;
            // Fields keep file order; get() and need() search them linearly, which suits the
            // handful of keys a mapping allows.
            fields_.push_back(Field{name, v, k.Mark()});
        }
    }

    const Field* get(std::string_view name) const {
        for (const auto& f : fields_)
            if (f.key == name) return &f;
        return nullptr;
    }
    // A missing key has no position of its own, so it is reported at the mapping's mark.
    const Field& need(std::string_view name) const {
        if (const Field* f = get(name)) return *f;
        r_.fail(mark_, name, "missing");
    }
    const YAML::Mark& mark() const { return mark_; }

private:
    const Reader& r_;
    YAML::Mark mark_;
    std::vector<Field> fields_;
};

// Refuses scalars with the non-specific tag "!", which YAML gives to quoted scalars, so a quoted
// "5" or "true" is not taken as a number or a boolean; text() does not use this check, so quoted
// texts stay allowed.
bool plainScalar(const YAML::Node& n) { return n.IsScalar() && n.Tag() != "!"; }

// Accepts only an optional sign followed by digits: "+7" and "-3" pass, while "0x10", "1e3", "1.0"
// and an empty value fail.
long long integer(const Reader& r, const Field& f, long long min, long long max) {
    const std::string& s = f.value.IsScalar() ? f.value.Scalar() : std::string();
    bool ok = plainScalar(f.value) && !s.empty();
    std::size_t i = (ok && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // At most 12 digits after the sign keeps the value below 10^12, so std::stoll cannot overflow
    // and the range check below sees the true value.
    ok = ok && i < s.size() && s.size() - i <= 12;
    for (std::size_t j = i; ok && j < s.size(); ++j) ok = s[j] >= '0' && s[j] <= '9';
    if (!ok)
        r.fail(f.mark, f.key, "must be a whole number" + (f.value.IsScalar() ? ", not '" + s + "'" : std::string()));
    long long v = std::stoll(s);
    // Bounds are inclusive, and the error quotes the text as written: laddr 256 gives "must be
    // from 0 to 255, not 256".
    if (v < min || v > max)
        r.fail(f.mark, f.key, "must be from " + std::to_string(min) + " to " + std::to_string(max) + ", not " + s);
    return v;
}

// Parses with strtod and requires it to consume the whole text, so "5s" fails; NaN and infinities
// are refused, then the value must lie from 0 to 86400, with 0 allowed only when zeroAllowed is
// set (restart_seconds allows it, a deaf fault's seconds does not).
double seconds(const Reader& r, const Field& f, bool zeroAllowed) {
    const std::string s = f.value.IsScalar() ? f.value.Scalar() : std::string();
    char* end = nullptr;
    double v = plainScalar(f.value) && !s.empty() ? std::strtod(s.c_str(), &end) : NAN;
    if (!plainScalar(f.value) || s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
        r.fail(f.mark, f.key, "must be a number of seconds");
    if (v < 0 || (!zeroAllowed && v == 0) || v > 86400)
        r.fail(f.mark, f.key, std::string("must be ") + (zeroAllowed ? "from 0" : "more than 0") + " to 86400 seconds");
    return v;
}

// The share of real time the simulator's waits take: shortened for demos, never lengthened, never none
// (a wait of no time would hide what the program does while a module is silent).
double timeScale(const Reader& r, const Field& f) {
    // Parses as seconds() does, but the range is tested in the same condition, so 0.0005 and 2 get
    // the one message that quotes the text.
    constexpr double kMin = 0.001;
    const std::string s = f.value.IsScalar() ? f.value.Scalar() : std::string();
    char* end = nullptr;
    double v = plainScalar(f.value) && !s.empty() ? std::strtod(s.c_str(), &end) : NAN;
    if (!plainScalar(f.value) || s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < kMin || v > 1)
        r.fail(f.mark, f.key,
               "must be a number from 0.001 to 1" + (f.value.IsScalar() ? ", not '" + s + "'" : std::string()));
    return v;
}

// Only these six spellings are booleans; words such as yes, no, on and off, and a quoted "true",
// are refused.
bool boolean(const Reader& r, const Field& f) {
    if (plainScalar(f.value)) {
        const std::string& s = f.value.Scalar();
        if (s == "true" || s == "True" || s == "TRUE") return true;
        if (s == "false" || s == "False" || s == "FALSE") return false;
    }
    r.fail(f.mark, f.key, "must be true or false");
}

// Scenario texts are UTF-8; each character from U+0000 to U+00FF is one byte of what the module sends.
std::string bytesOf(const Reader& r, const YAML::Mark& mark, std::string_view key, const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            // The lower bound refuses overlong forms: C1 81 would decode to 0x41 and fails here,
            // so each byte value has one spelling only.
            if (cp >= 0x80 && cp <= 0xFF) {
                out.push_back(static_cast<char>(cp));
                i += 2;
                continue;
            }
        }
        r.fail(mark, key,
               "holds a character above U+00FF (or bytes that are not UTF-8); texts hold one byte per character");
    }
    return out;
}

// Unlike integer(), quoted scalars are accepted, so a reply may be quoted to keep YAML from
// reading it as a number or null.
std::string text(const Reader& r, const Field& f) {
    if (!f.value.IsScalar()) r.fail(f.mark, f.key, "must be a text");
    return bytesOf(r, f.mark, f.key, f.value.Scalar());
}

// A text that stands inside a comma-separated reply: no comma, semicolon or line break in it.
std::string word(const Reader& r, const Field& f, std::string_view forbidden = ",;\n\r") {
    std::string s = text(r, f);
    if (s.empty()) r.fail(f.mark, f.key, "must not be empty");
    if (s.find_first_of(forbidden) != std::string::npos)
        r.fail(f.mark, f.key, "must not hold a comma, a semicolon or a line break: '" + s + "'");
    return s;
}

// Returns the node itself, so callers iterate the list in file order.
const YAML::Node& sequence(const Reader& r, const Field& f) {
    if (!f.value.IsSequence()) r.fail(f.mark, f.key, "must be a list");
    return f.value;
}

// Nodes without a position of their own are reported at the enclosing field's mark.
YAML::Mark markOf(const YAML::Node& n, const YAML::Mark& fallback) { return n.Mark().is_null() ? fallback : n.Mark(); }

// Only GPIB INSTR names pass, and the canonical spelling is returned, so two spellings of one
// address compare equal in parseScenario's duplicate check.
std::string address(const Reader& r, const Field& f) {
    std::string s = text(r, f);
    visa::ResourceParse parsed = visa::parseResourceName(s);
    if (!parsed.name) r.fail(f.mark, f.key, "'" + s + "' is not a resource name: " + parsed.error);
    if (parsed.name->kind != visa::ResourceName::Kind::GpibInstr)
        r.fail(f.mark, f.key, "'" + s + "' is not a GPIB address (GPIB0::9::0::INSTR)");
    return parsed.name->canonical();
}

// Each key is optional and keeps the MemoryConfig default when absent; flash_room and
// dram_max_drivers are capped at 1000, the other sizes at kMaxInt32.
MemoryConfig memory(const Reader& r, const Field& f) {
    Fields m(r, f.value, f.mark, f.key,
             {"flash_size", "flash_room", "dram_max", "dram_max_drivers", "dram_size", "nram", "rdisk"});
    MemoryConfig c;
    auto set = [&](std::string_view key, long long& target, long long max) {
        if (const Field* x = m.get(key)) target = integer(r, *x, 0, max);
    };
    set("flash_size", c.flashSize, kMaxInt32);
    set("flash_room", c.flashRoom, 1000);
    set("dram_max", c.dramMax, kMaxInt32);
    set("dram_max_drivers", c.dramMaxDrivers, 1000);
    set("dram_size", c.dramSize, kMaxInt32);
    set("nram", c.nram, kMaxInt32);
    set("rdisk", c.rdisk, kMaxInt32);
    return c;
}

// A device is either dlis, the whole reply, beside laddr only, or a model with optional fields;
// laddr from 0 to 255 is required in both forms.
DeviceConfig device(const Reader& r, const YAML::Node& node, const YAML::Mark& where) {
    Fields d(
        r, node, where, "devices",
        {"laddr", "slot", "manufacturer", "model", "class", "space", "base", "size", "state", "config_error", "dlis"});
    DeviceConfig c;
    c.laddr = static_cast<int>(integer(r, d.need("laddr"), 0, 255));
    // Returns before model is read, so a dlis device needs no model; dlis may hold commas but no
    // semicolon or line break.
    if (const Field* f = d.get("dlis")) {
        for (auto key : {"slot", "manufacturer", "model", "class", "space", "base", "size", "state", "config_error"})
            if (const Field* other = d.get(key))
                r.fail(other->mark, other->key, "cannot stand beside dlis, which gives the whole reply");
        c.dlis = word(r, *f, "\n\r;");
        return c;
    }
    c.model = integer(r, d.need("model"), 0, 65535);
    if (const Field* f = d.get("slot")) c.slot = static_cast<int>(integer(r, *f, 0, 255));
    if (const Field* f = d.get("manufacturer")) c.manufacturer = static_cast<int>(integer(r, *f, 0, 4095));
    if (const Field* f = d.get("class")) c.deviceClass = word(r, *f);
    if (const Field* f = d.get("space")) {
        c.space = word(r, *f);
        if (c.space != "A16" && c.space != "A24" && c.space != "A32" && c.space != "NONE")
            r.fail(f->mark, f->key, "must be A16, A24, A32 or NONE, not '" + c.space + "'");
    }
    // base covers 0 to 2^32-1; size may reach 2^32, the whole of that range.
    if (const Field* f = d.get("base")) c.base = integer(r, *f, 0, 4294967295LL);
    if (const Field* f = d.get("size")) c.size = integer(r, *f, 0, 4294967296LL);
    if (const Field* f = d.get("state")) c.state = word(r, *f);
    // config_error sets the state itself, so a state beside it is refused at state's mark.
    if (const Field* f = d.get("config_error")) {
        if (const Field* s = d.get("state"))
            r.fail(s->mark, s->key, "cannot stand beside config_error, which sets the state");
        c.configError = word(r, *f);
    }
    return c;
}

// store is the key the list came under ("ram", "rom" or "flash"); it names the list in errors and
// decides whether size is required.
DriverConfig driver(const Reader& r, const YAML::Node& node, const YAML::Mark& where, std::string_view store) {
    Fields d(r, node, where, store, {"name", "instrument", "revision", "size", "location", "raw"});
    DriverConfig c;
    if (const Field* f = d.get("size")) c.size = integer(r, *f, 0, kMaxInt32);
    // A raw entry replaces instrument, revision and location but may sit beside name and size;
    // size is not demanded in this form even outside rom.
    if (const Field* f = d.get("raw")) {
        for (auto key : {"instrument", "revision", "location"})
            if (const Field* other = d.get(key))
                r.fail(other->mark, other->key, "cannot stand beside raw, which gives the whole entry");
        c.raw = word(r, *f, ";\n\r");
        // The name shown on the front panel: the raw entry's first field unless one is given.
        c.name = d.get("name") ? word(r, *d.get("name")) : c.raw->substr(0, c.raw->find(','));
        return c;
    }
    c.name = word(r, d.need("name"));
    c.instrument = word(r, d.need("instrument"));
    c.revision = word(r, d.need("revision"));
    // Only ram and flash entries must give size; rom entries need not.
    if (store != "rom" && !d.get("size")) r.fail(d.mark(), "size", "missing (a RAM or Flash driver takes room)");
    if (const Field* f = d.get("location")) c.location = word(r, *f, ";\n\r");
    return c;
}

// A YAML null (an empty value or ~) is a time-out; any other non-scalar is refused.
std::optional<std::string> replyValue(const Reader& r, const YAML::Node& n, const YAML::Mark& mark) {
    if (n.IsNull()) return std::nullopt;
    if (!n.IsScalar()) r.fail(mark, "replies", "a reply must be a text or null (a time-out)");
    return bytesOf(r, mark, "replies", n.Scalar());
}

// A null value gives no fixed replies; otherwise each key is a command and each value one reply
// used every time, or a non-empty list of replies given one after another.
std::map<std::string, FixedReplies> replies(const Reader& r, const Field& f) {
    std::map<std::string, FixedReplies> out;
    if (f.value.IsNull()) return out;
    if (!f.value.IsMap()) r.fail(f.mark, f.key, "must map commands to replies");
    for (auto it = f.value.begin(); it != f.value.end(); ++it) {
        YAML::Node key = it->first, value = it->second;
        YAML::Mark mark = markOf(key, f.mark);
        if (!key.IsScalar()) r.fail(mark, "replies", "a command must be a text");
        std::string command = bytesOf(r, mark, "replies", key.Scalar());
        // One trailing line feed is dropped, so "*IDN?\n" and "*IDN?" name the same command, and
        // giving both is reported as given twice.
        if (!command.empty() && command.back() == '\n') command.pop_back();
        if (out.count(command)) r.fail(mark, "replies", "the command '" + command + "' is given twice");
        FixedReplies fixed;
        if (value.IsSequence()) {
            if (value.size() == 0)
                r.fail(mark, "replies", "an empty list gives no reply at all; leave the command out");
            // Each item keeps its own position when it has one, so an error points at the bad list
            // entry.
            for (const auto& item : value) fixed.replies.push_back(replyValue(r, item, markOf(item, mark)));
        } else {
            fixed.replies.push_back(replyValue(r, value, mark));
            // A single value, null included, repeats for every matching command.
            fixed.everyTime = true;
        }
        out[command] = std::move(fixed);
    }
    return out;
}

// Reads one fault: the kind first, then exactly one trigger (on or write), then the keys that only
// some kinds take.
FaultConfig fault(const Reader& r, const YAML::Node& node, const YAML::Mark& where) {
    Fields d(r, node, where, "faults", {"on", "header", "write", "nth", "times", "kind", "reply", "keep", "seconds"});
    FaultConfig c;
    const Field& kind = d.need("kind");
    const std::string kindText = text(r, kind);
    // Compares the text with faultKindName of each entry of kFaultKinds, so the accepted words are
    // exactly the names that function returns.
    const auto known = std::find_if(std::begin(kFaultKinds), std::end(kFaultKinds),
                                    [&](FaultKind k) { return faultKindName(k) == kindText; });
    if (known == std::end(kFaultKinds))
        r.fail(kind.mark, "kind", "must be timeout, garbage, truncate, error, drop or deaf, not '" + kindText + "'");
    c.kind = *known;
    const Field* on = d.get("on");
    const Field* write = d.get("write");
    // True when both or neither are given; both cases get the same message.
    if ((on == nullptr) == (write == nullptr))
        r.fail(d.mark(), "on", "give either on (a command) or write (a write number)");
    if (on) {
        c.on = text(r, *on);
        if (const Field* f = d.get("header")) c.header = boolean(r, *f);
        if (const Field* f = d.get("nth")) c.nth = integer(r, *f, 1, 1000000000);
        // times 0 means every match from nth on, so 0 is allowed here while nth starts at 1.
        if (const Field* f = d.get("times")) c.times = integer(r, *f, 0, 1000000000);
    } else {
        c.write = integer(r, *write, 1, 1000000000);
        // header, nth and times only refine a command match, so they are refused beside write.
        for (auto key : {"header", "nth", "times"})
            if (const Field* f = d.get(key)) r.fail(f->mark, key, "belongs to faults given with on, not with write");
    }
    // Enforces each kind-specific key both ways, required when the kind needs it and refused
    // otherwise: kind deaf without seconds fails as missing, and kind timeout with reply fails as
    // belonging only to garbage.
    auto onlyFor = [&](std::string_view key, std::string_view kinds, bool wanted) {
        const Field* f = d.get(key);
        if (wanted && !f) r.fail(d.mark(), key, "missing (kind " + kindText + " needs it)");
        if (!wanted && f) r.fail(f->mark, key, "belongs only to kind " + std::string(kinds));
        return f;
    };
    if (const Field* f = onlyFor("reply", "garbage", c.kind == FaultKind::Garbage)) c.reply = text(r, *f);
    if (const Field* f =
            onlyFor("keep", "truncate or drop", c.kind == FaultKind::Truncate || c.kind == FaultKind::Drop))
        c.keep = integer(r, *f, 0, kMaxInt32);
    if (const Field* f = onlyFor("seconds", "deaf", c.kind == FaultKind::Deaf)) c.seconds = seconds(r, *f, false);
    return c;
}

// Reads one mainframe; address and idn are required, and everything else keeps the MainframeConfig
// defaults.
MainframeConfig mainframe(const Reader& r, const YAML::Node& node, const YAML::Mark& where) {
    Fields d(r, node, where, "mainframes",
             {"address", "idn", "switch", "restart_seconds", "reply_delay_ms", "memory", "devices", "drivers",
              "replies", "faults", "lose_drivers"});
    MainframeConfig c;
    c.address = address(r, d.need("address"));
    // idn is itself a comma-separated reply, so only line breaks are forbidden in it.
    c.idn = word(r, d.need("idn"), "\n\r");
    if (const Field* f = d.get("switch")) {
        std::string s = text(r, *f);
        if (s != "run" && s != "load") r.fail(f->mark, "switch", "must be run or load, not '" + s + "'");
        c.switchLoad = s == "load";
    }
    if (const Field* f = d.get("restart_seconds")) c.restartSeconds = seconds(r, *f, true);
    if (const Field* f = d.get("reply_delay_ms")) c.replyDelayMs = static_cast<int>(integer(r, *f, 0, 10000));
    if (const Field* f = d.get("memory")) c.memory = memory(r, *f);
    // A key with no value counts as an empty list; logical addresses must be unique within one
    // mainframe, checked as each device is read.
    if (const Field* f = d.get("devices"); f && !f->value.IsNull()) {
        std::set<int> seen;
        for (const auto& item : sequence(r, *f)) {
            DeviceConfig dev = device(r, item, f->mark);
            if (!seen.insert(dev.laddr).second)
                r.fail(markOf(item, f->mark), "laddr",
                       "logical address " + std::to_string(dev.laddr) + " is given twice");
            c.devices.push_back(std::move(dev));
        }
    }
    if (const Field* f = d.get("drivers"); f && !f->value.IsNull()) {
        // drivers maps a store to its list; ram, rom and flash are read in that order, and a
        // missing or null store is skipped.
        Fields stores(r, f->value, f->mark, "drivers", {"ram", "rom", "flash"});
        for (auto [key, target] : {std::pair{"ram", &c.ram}, std::pair{"rom", &c.rom}, std::pair{"flash", &c.flash}}) {
            const Field* s = stores.get(key);
            if (!s || s->value.IsNull()) continue;
            for (const auto& item : sequence(r, *s)) target->push_back(driver(r, item, s->mark, key));
        }
    }
    if (const Field* f = d.get("replies")) c.replies = replies(r, *f);
    if (const Field* f = d.get("lose_drivers"); f && !f->value.IsNull())
        for (const auto& item : sequence(r, *f))
            c.loseDrivers.push_back(word(r, Field{"lose_drivers", item, markOf(item, f->mark)}, ",;\n\r"));
    if (const Field* f = d.get("faults"); f && !f->value.IsNull())
        for (const auto& item : sequence(r, *f)) c.faults.push_back(fault(r, item, f->mark));
    return c;
}

}  // namespace

// Gives the word used in scenario files; a value outside the six enumerators gets an empty name.
std::string_view faultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Timeout: return "timeout";
        case FaultKind::Garbage: return "garbage";
        case FaultKind::Truncate: return "truncate";
        case FaultKind::Error: return "error";
        case FaultKind::Drop: return "drop";
        case FaultKind::Deaf: return "deaf";
    }
    return "";
}

// Parses in a fixed order (YAML syntax, the top-level keys, each mainframe, the instruments, then
// time_scale), and the first problem found throws ScenarioError.
Scenario parseScenario(const std::string& yamlText, const std::string& fileName) {
    Reader r(fileName);
    YAML::Node root;
    try {
        root = YAML::Load(yamlText);
    } catch (const YAML::Exception& e) {
        // yaml-cpp's exception carries its own mark and message, reported under the key "syntax".
        r.fail(e.mark, "syntax", e.msg);
    }
    YAML::Mark top;  // line 1
    // An empty file loads as null and is reported as missing mainframes rather than as a value
    // that is not a mapping.
    if (root.IsNull() || !root.IsDefined()) r.fail(top, "mainframes", "missing (the file is empty)");
    Fields d(r, root, top, "scenario", {"mainframes", "instruments", "time_scale"});
    Scenario s;
    std::set<std::string> addresses;
    // Addresses are canonical, and one set spans mainframes and instruments, so no two resources
    // of a scenario share an address.
    auto claim = [&](const std::string& a, const YAML::Mark& mark) {
        if (!addresses.insert(a).second) r.fail(mark, "address", a + " is given twice");
    };
    const Field& mfs = d.need("mainframes");
    if (!mfs.value.IsSequence() || mfs.value.size() == 0)
        r.fail(mfs.mark, "mainframes", "must be a list of at least one mainframe");
    for (const auto& item : mfs.value) {
        s.mainframes.push_back(mainframe(r, item, mfs.mark));
        // Claimed after the mainframe is read, so errors inside it are reported before a duplicate
        // address.
        claim(s.mainframes.back().address, markOf(item, mfs.mark));
    }
    if (const Field* f = d.get("instruments"); f && !f->value.IsNull()) {
        for (const auto& item : sequence(r, *f)) {
            Fields i(r, item, f->mark, "instruments", {"address", "idn"});
            InstrumentConfig c{address(r, i.need("address")), word(r, i.need("idn"), "\n\r")};
            claim(c.address, markOf(item, f->mark));
            s.instruments.push_back(std::move(c));
        }
    }
    // Without time_scale the Scenario default of 1.0, real time, stays.
    if (const Field* f = d.get("time_scale")) s.timeScale = timeScale(r, *f);
    return s;
}

// Reads the whole file as bytes, without newline translation, and hands it to parseScenario with
// the path as the file name in every message.
Scenario loadScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError(path + ": cannot be read: " + std::generic_category().message(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // bad() reports a read error during the copy; an empty file passes here and is reported by
    // parseScenario as missing mainframes.
    if (in.bad()) throw ScenarioError(path + ": cannot be read");
    return parseScenario(text.str(), path);
}

// The built-in text passes through the same checks as any file, under the name "<built-in
// scenario>" in messages.
Scenario defaultScenario() { return parseScenario(defaultScenarioText(), "<built-in scenario>"); }

}  // namespace ferrowynd::sim
